// The name tables behind TraceErrorName: rows of (code, text) ordered by unsigned code.
#pragma once

#include <cstddef>
#include <cstdint>

struct TraceNameRow {
    uint32_t code;
    const char* text;
};

struct TraceNameTable {
    const TraceNameRow* rows;
    size_t count;
};

// HRESULT codes: the symbolic name, for many followed by " - " and a short description.
TraceNameTable HResultNameTable();
// Windows Sockets errors 10004 to 11031: "NAME = message".
TraceNameTable SocketNameTable();
// The row's text, or null: codes outside the first and last rows are refused at once,
// the rest are bisected.
const char* LookUpTraceName(const TraceNameTable& table, uint32_t code);
