// Failures inside the multiplexer and the element model travel as exceptions that carry an
// HRESULT; every COM entry point catches them and returns the code.
#pragma once

#include "platform/platform.h"

#include <exception>
#include <new>

class CHResultError : public std::exception {
public:
    explicit CHResultError(HRESULT hr) : m_hr(hr) {}
    HRESULT Result() const { return m_hr; }
    const char* what() const noexcept override { return "HRESULT failure"; }

private:
    HRESULT m_hr;
};

// Throws the failure when hr is a failure code.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) {
        throw CHResultError(hr);
    }
}

// The HRESULT of an exception caught at a COM boundary (E_OUTOFMEMORY for bad_alloc,
// E_FAIL for anything unknown). Call only inside a catch block.
inline HRESULT HResultFromCurrentException() {
    try {
        throw;
    } catch (const CHResultError& e) {
        return e.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
