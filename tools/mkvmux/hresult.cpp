/*
 * Builds one line of message text from an HRESULT: the code in hex, then the name and meaning from
 * a fixed table, or just failure or success when the table has no entry.
 */
#include "hresult.h"

#include <cstdio>

namespace mkvmux {

std::string DescribeHResult(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* name;
        const char* meaning;
    };
    // Built once and shared by later calls. The meanings are worded for this tool's sink, so
    // E_UNEXPECTED speaks of track types.
    static const Known known[] = {
        {S_OK, "S_OK", "success"},
        {E_FAIL, "E_FAIL", "unspecified failure"},
        {E_UNEXPECTED, "E_UNEXPECTED", "the sink cannot make a track of this type"},
        {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
        {E_POINTER, "E_POINTER", "a pointer is not valid"},
        {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
        {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer that interface"},
        {E_ABORT, "E_ABORT", "the operation did not complete in time"},
        {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
        {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE",
         "the sink does not accept this media type"},
        {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in this state"},
        {MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "the sink has been shut down"},
        {MF_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP", "a sample has no time"},
        {MF_E_NO_SAMPLE_DURATION, "MF_E_NO_SAMPLE_DURATION", "a sample has no duration"},
        {VFW_E_INVALID_MEDIA_TYPE, "VFW_E_INVALID_MEDIA_TYPE", "the format block is not valid"},
        {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED", "the format block is too short"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE",
         "the module does not provide the sink class"},
    };
    // "0x", eight digits and the terminator take 11 bytes.
    char code[16];
    // HRESULT is signed and %X wants an unsigned value; E_FAIL prints as 0x80004005.
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
    for (const Known& entry : known) {
        if (entry.hr == hr) {
            return std::string(code) + " " + entry.name + ": " + entry.meaning;
        }
    }
    // FAILED looks at the sign, so S_FALSE, which has no entry, gives "0x00000001: success".
    return std::string(code) + (FAILED(hr) ? ": failure" : ": success");
}

} // namespace mkvmux
