// The two name tables of the trace log, ordered by unsigned code, and their lookup.
#include "support/tracenames.h"

namespace {

// The rows must stay in ascending order of the code read as unsigned, each code once, because
// LookUpTraceName bisects them and takes its range from the first and last row. Read this way,
// success codes come first (0x000D36D8 stands before 0x8000000A) and the 0xC00D codes close the
// table; sorting by signed HRESULT would put the failures in front of S_OK. A misplaced row raises
// no error: it may simply not be found, and it can send the search for its neighbours the wrong
// way. A code beyond either end widens the accepted range by itself once its row stands there.
const TraceNameRow kHResultNames[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x00040237u, "VFW_S_NO_MORE_ITEMS - the end of the list has been reached"},
    {0x0004023Eu, "VFW_S_PARTIAL_RENDER - some of the streams are in an unsupported format"},
    {0x00040260u, "VFW_S_STATE_INTERMEDIATE - the filter is still changing state"},
    {0x000D36D8u, "MF_S_MULTIPLE_BEGIN - this callback and state already have a request"},
    {0x8000000Au, "E_PENDING - the data is not yet available"},
    {0x80004001u, "E_NOTIMPL - not implemented"},
    {0x80004002u, "E_NOINTERFACE - no such interface supported"},
    {0x80004003u, "E_POINTER - invalid pointer"},
    {0x80004004u, "E_ABORT - operation aborted"},
    {0x80004005u, "E_FAIL - unspecified error"},
    {0x8000FFFFu, "E_UNEXPECTED - catastrophic failure"},
    {0x80020001u, "DISP_E_UNKNOWNINTERFACE - unknown interface"},
    {0x80020003u, "DISP_E_MEMBERNOTFOUND - member not found"},
    {0x80020004u, "DISP_E_PARAMNOTFOUND - parameter not found"},
    {0x80020005u, "DISP_E_TYPEMISMATCH - type mismatch"},
    {0x80020006u, "DISP_E_UNKNOWNNAME - unknown name"},
    {0x80020007u, "DISP_E_NONAMEDARGS - no named arguments"},
    {0x80020008u, "DISP_E_BADVARTYPE - bad variable type"},
    {0x80020009u, "DISP_E_EXCEPTION - exception occurred"},
    {0x8002000Bu, "DISP_E_BADINDEX - invalid index"},
    {0x8002000Eu, "DISP_E_BADPARAMCOUNT - invalid number of parameters"},
    {0x8002801Cu, "TYPE_E_REGISTRYACCESS - error accessing the registry"},
    {0x8002801Du, "TYPE_E_LIBNOTREGISTERED - library not registered"},
    {0x8002802Bu, "TYPE_E_ELEMENTNOTFOUND - element not found"},
    {0x80029C4Au, "TYPE_E_CANTLOADLIBRARY - error loading the type library"},
    {0x80030001u, "STG_E_INVALIDFUNCTION - unable to perform the operation"},
    {0x80030002u, "STG_E_FILENOTFOUND - the file could not be found"},
    {0x80030005u, "STG_E_ACCESSDENIED - access denied"},
    {0x80030008u, "STG_E_INSUFFICIENTMEMORY - not enough memory"},
    {0x80030070u, "STG_E_MEDIUMFULL - there is not enough space on the disk"},
    {0x80040110u, "CLASS_E_NOAGGREGATION - the class does not support aggregation"},
    {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE - the class factory cannot supply the class"},
    {0x80040154u, "REGDB_E_CLASSNOTREG - class not registered"},
    {0x800401F0u, "CO_E_NOTINITIALIZED - CoInitialize has not been called"},
    {0x800401F3u, "CO_E_CLASSSTRING - invalid class string"},
    {0x80040200u, "VFW_E_INVALIDMEDIATYPE - an invalid media type was specified"},
    {0x80040204u, "VFW_E_NOT_CONNECTED - the operation cannot be performed unconnected"},
    {0x80040209u, "VFW_E_WRONG_STATE - the operation is not allowed in this state"},
    {0x8004020Bu, "VFW_E_RUNTIME_ERROR - a run-time error occurred"},
    {0x80040216u, "VFW_E_NOT_FOUND - an object or name was not found"},
    {0x8004022Au, "VFW_E_TYPE_NOT_ACCEPTED - this media type is not accepted"},
    {0x80040248u, "VFW_E_INVALID_MEDIA_TYPE - the media type is invalid"},
    {0x8004024Bu, "VFW_E_SAMPLE_TIME_NOT_SET - the sample has no time stamp"},
    {0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070003u, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {0x80070005u, "E_ACCESSDENIED - general access denied error"},
    {0x80070006u, "E_HANDLE - invalid handle"},
    {0x8007000Eu, "E_OUTOFMEMORY - ran out of memory"},
    {0x80070020u, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)"},
    {0x80070021u, "HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION)"},
    {0x80070050u, "HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)"},
    {0x80070057u, "E_INVALIDARG - one or more arguments are invalid"},
    {0x80070070u, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)"},
    {0x8007007Au, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)"},
    {0x8007007Eu, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {0x800700EAu, "HRESULT_FROM_WIN32(ERROR_MORE_DATA)"},
    {0x80070103u, "HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)"},
    {0x800703E6u, "HRESULT_FROM_WIN32(ERROR_NOACCESS)"},
    {0x800705B4u, "HRESULT_FROM_WIN32(ERROR_TIMEOUT)"},
    {0x80070715u, "HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)"},
    {0xC00D36B1u, "MF_E_BUFFERTOOSMALL - the buffer was too small"},
    {0xC00D36B2u, "MF_E_INVALIDREQUEST - the request is invalid in the current state"},
    {0xC00D36B3u, "MF_E_INVALIDSTREAMNUMBER - the stream number is invalid"},
    {0xC00D36B4u, "MF_E_INVALIDMEDIATYPE - the data specified for the media type is invalid"},
    {0xC00D36B5u, "MF_E_NOTACCEPTING - the object is not accepting input"},
    {0xC00D36B6u, "MF_E_NOT_INITIALIZED - the object is not initialized"},
    {0xC00D36B9u, "MF_E_NO_MORE_TYPES - no more media types"},
    {0xC00D36BDu, "MF_E_INVALIDTYPE - the type is not supported"},
    {0xC00D36BFu, "MF_E_INVALIDINDEX - the index is invalid"},
    {0xC00D36C8u, "MF_E_NO_SAMPLE_TIMESTAMP - the sample has no time stamp"},
    {0xC00D36C9u, "MF_E_NO_SAMPLE_DURATION - the sample has no duration"},
    {0xC00D36D7u, "MF_E_NO_CLOCK - no presentation clock was set"},
    {0xC00D36D9u, "MF_E_MULTIPLE_BEGIN - a request is already pending"},
    {0xC00D36E6u, "MF_E_ATTRIBUTENOTFOUND - the attribute was not found"},
    {0xC00D3E80u, "MF_E_NO_EVENTS_AVAILABLE - no event is waiting"},
    {0xC00D3E85u, "MF_E_SHUTDOWN - the object has been shut down"},
    {0xC00D4A38u, "MF_E_STREAMSINK_REMOVED - the stream sink has been removed"},
    {0xC00D4A3Bu, "MF_E_STREAMSINKS_FIXED - the set of stream sinks is fixed"},
    {0xC00D4A3Cu, "MF_E_STREAMSINK_EXISTS - a stream sink with this identifier exists"},
    {0xC00D9C41u, "MF_E_CLOCK_NO_TIME_SOURCE - the clock has no time source"},
    {0xC00D9C42u, "MF_E_CLOCK_STATE_ALREADY_SET - the clock is already in this state"},
};

// The codes are bare Winsock numbers in ascending order, under the same ordering rule as the
// HRESULT rows. A socket error wrapped as an HRESULT does not match: 10060 becomes 0x8007274C,
// which is far above the last row. The numbering has gaps, such as the one between 10071 and
// 10091, and a code inside a gap gets null although it lies within the table's range. Some
// messages occur twice, for example "No more results" for 10102 and 10110, so only the name in
// front tells such rows apart.
const TraceNameRow kSocketNames[] = {
    {10004, "WSAEINTR = Interrupted function call"},
    {10009, "WSAEBADF = Bad file handle"},
    {10013, "WSAEACCES = Permission denied"},
    {10014, "WSAEFAULT = Bad address"},
    {10022, "WSAEINVAL = Invalid argument"},
    {10024, "WSAEMFILE = Too many open sockets"},
    {10035, "WSAEWOULDBLOCK = Resource temporarily unavailable"},
    {10036, "WSAEINPROGRESS = Operation now in progress"},
    {10037, "WSAEALREADY = Operation already in progress"},
    {10038, "WSAENOTSOCK = Socket operation on nonsocket"},
    {10039, "WSAEDESTADDRREQ = Destination address required"},
    {10040, "WSAEMSGSIZE = Message too long"},
    {10041, "WSAEPROTOTYPE = Protocol wrong type for socket"},
    {10042, "WSAENOPROTOOPT = Bad protocol option"},
    {10043, "WSAEPROTONOSUPPORT = Protocol not supported"},
    {10044, "WSAESOCKTNOSUPPORT = Socket type not supported"},
    {10045, "WSAEOPNOTSUPP = Operation not supported"},
    {10046, "WSAEPFNOSUPPORT = Protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT = Address family not supported by protocol family"},
    {10048, "WSAEADDRINUSE = Address already in use"},
    {10049, "WSAEADDRNOTAVAIL = Cannot assign requested address"},
    {10050, "WSAENETDOWN = Network is down"},
    {10051, "WSAENETUNREACH = Network is unreachable"},
    {10052, "WSAENETRESET = Network dropped connection on reset"},
    {10053, "WSAECONNABORTED = Software caused connection abort"},
    {10054, "WSAECONNRESET = Connection reset by peer"},
    {10055, "WSAENOBUFS = No buffer space available"},
    {10056, "WSAEISCONN = Socket is already connected"},
    {10057, "WSAENOTCONN = Socket is not connected"},
    {10058, "WSAESHUTDOWN = Cannot send after socket shutdown"},
    {10059, "WSAETOOMANYREFS = Too many references"},
    {10060, "WSAETIMEDOUT = Connection timed out"},
    {10061, "WSAECONNREFUSED = Connection refused"},
    {10062, "WSAELOOP = Cannot translate name"},
    {10063, "WSAENAMETOOLONG = Name too long"},
    {10064, "WSAEHOSTDOWN = Host is down"},
    {10065, "WSAEHOSTUNREACH = No route to host"},
    {10066, "WSAENOTEMPTY = Directory not empty"},
    {10067, "WSAEPROCLIM = Too many processes"},
    {10068, "WSAEUSERS = User quota exceeded"},
    {10069, "WSAEDQUOT = Disk quota exceeded"},
    {10070, "WSAESTALE = Stale file handle reference"},
    {10071, "WSAEREMOTE = Item is remote"},
    {10091, "WSASYSNOTREADY = Network subsystem is unavailable"},
    {10092, "WSAVERNOTSUPPORTED = Winsock.dll version out of range"},
    {10093, "WSANOTINITIALISED = Successful WSAStartup not yet performed"},
    {10101, "WSAEDISCON = Graceful shutdown in progress"},
    {10102, "WSAENOMORE = No more results"},
    {10103, "WSAECANCELLED = Call has been canceled"},
    {10104, "WSAEINVALIDPROCTABLE = Procedure call table is invalid"},
    {10105, "WSAEINVALIDPROVIDER = Service provider is invalid"},
    {10106, "WSAEPROVIDERFAILEDINIT = Service provider failed to initialize"},
    {10107, "WSASYSCALLFAILURE = System call failure"},
    {10108, "WSASERVICE_NOT_FOUND = Service not found"},
    {10109, "WSATYPE_NOT_FOUND = Class type not found"},
    {10110, "WSA_E_NO_MORE = No more results"},
    {10111, "WSA_E_CANCELLED = Call was canceled"},
    {10112, "WSAEREFUSED = Database query was refused"},
    {11001, "WSAHOST_NOT_FOUND = Host not found"},
    {11002, "WSATRY_AGAIN = Nonauthoritative host not found"},
    {11003, "WSANO_RECOVERY = This is a nonrecoverable error"},
    {11004, "WSANO_DATA = Valid name, no data record of requested type"},
    {11005, "WSA_QOS_RECEIVERS = QoS receivers"},
    {11006, "WSA_QOS_SENDERS = QoS senders"},
    {11007, "WSA_QOS_NO_SENDERS = No QoS senders"},
    {11008, "WSA_QOS_NO_RECEIVERS = QoS no receivers"},
    {11009, "WSA_QOS_REQUEST_CONFIRMED = QoS request confirmed"},
    {11010, "WSA_QOS_ADMISSION_FAILURE = QoS admission error"},
    {11011, "WSA_QOS_POLICY_FAILURE = QoS policy failure"},
    {11012, "WSA_QOS_BAD_STYLE = QoS bad style"},
    {11013, "WSA_QOS_BAD_OBJECT = QoS bad object"},
    {11014, "WSA_QOS_TRAFFIC_CTRL_ERROR = QoS traffic control error"},
    {11015, "WSA_QOS_GENERIC_ERROR = QoS generic error"},
    {11016, "WSA_QOS_ESERVICETYPE = QoS service type error"},
    {11017, "WSA_QOS_EFLOWSPEC = QoS flowspec error"},
    {11018, "WSA_QOS_EPROVSPECBUF = Invalid QoS provider buffer"},
    {11019, "WSA_QOS_EFILTERSTYLE = Invalid QoS filter style"},
    {11020, "WSA_QOS_EFILTERTYPE = Invalid QoS filter type"},
    {11021, "WSA_QOS_EFILTERCOUNT = Incorrect QoS filter count"},
    {11022, "WSA_QOS_EOBJLENGTH = Invalid QoS object length"},
    {11023, "WSA_QOS_EFLOWCOUNT = Incorrect QoS flow count"},
    {11024, "WSA_QOS_EUNKOWNPSOBJ = Unrecognized QoS object"},
    {11025, "WSA_QOS_EPOLICYOBJ = Invalid QoS policy object"},
    {11026, "WSA_QOS_EFLOWDESC = Invalid QoS flow descriptor"},
    {11027, "WSA_QOS_EPSFLOWSPEC = Invalid QoS provider-specific flowspec"},
    {11028, "WSA_QOS_EPSFILTERSPEC = Invalid QoS provider-specific filterspec"},
    {11029, "WSA_QOS_ESDMODEOBJ = Invalid QoS shape discard mode object"},
    {11030, "WSA_QOS_ESHAPERATEOBJ = Invalid QoS shaping rate object"},
    {11031, "WSA_QOS_RESERVED_PETYPE = Reserved policy QoS element type"},
};

// Taking the array by reference lets the compiler deduce N, so adding or removing a row needs no
// count to be kept in step; a plain pointer parameter would lose the size. The result only points
// at the rows, so the array must outlive it, which the constant arrays at namespace scope do.
template <size_t N> TraceNameTable TableOf(const TraceNameRow (&rows)[N]) {
    return {rows, N};
}

} // namespace

// A Win32 error must be wrapped before it can match here: a full disk is the row 0x80070070, while
// the bare 112 falls between 0x00000001 and 0x00040237 and finds nothing. COM leaves the meaning
// of 0x8004xxxx codes from 0x80040200 up to the interface that returns them, so the text found for
// one is the DirectShow reading, even if another component returned the same number.
TraceNameTable HResultNameTable() {
    return TableOf(kHResultNames);
}

// Zero lies below the first row, so a socket code of 0 finds no text here, whereas in the HRESULT
// table 0 is a row of its own and gives "S_OK".
TraceNameTable SocketNameTable() {
    return TableOf(kSocketNames);
}

// The two end rows are checked first, then the rows strictly between them are bisected. For 10060
// in the 89 socket rows the probes are index 44 (10092), 22 (10051), 33 (10062), 27 (10056), 30
// (10059) and 31, which matches. The text is the row's own pointer, not a copy, so the caller must
// not free it. The order of the rows is assumed and not checked.
const char* LookUpTraceName(const TraceNameTable& table, uint32_t code) {
    // The empty test has to come first: with a count of 0 there is no row 0 to read, and count - 1
    // would wrap round to the largest size_t.
    if (table.count == 0 || code < table.rows[0].code || code > table.rows[table.count - 1].code) {
        return nullptr;
    }
    // Both ends need their own equality test, because the loop below probes only rows strictly
    // between low and high and would never look at index 0 or the last index.
    if (code == table.rows[0].code) {
        return table.rows[0].text;
    }
    // Past this test the code lies strictly between the first and last codes, so the table has at
    // least two rows; a table of one row has returned by now.
    if (code == table.rows[table.count - 1].code) {
        return table.rows[table.count - 1].text;
    }
    // From here on rows[low].code < code < rows[high].code holds, and each pass keeps it while
    // narrowing the gap.
    size_t low = 0;
    size_t high = table.count - 1;
    // When low and high are neighbours no row is left between them and the code is absent. A table
    // of two rows gets here with 0 and 1 and skips the loop.
    while (low + 1 < high) {
        // The gap is at least 2 here, so middle differs from both low and high and each pass makes
        // progress. Halving the difference also avoids overflow in low + high.
        const size_t middle = low + (high - low) / 2;
        if (table.rows[middle].code == code) {
            return table.rows[middle].text;
        }
        // The comparison is unsigned, matching the order of the rows. Middle has already been
        // ruled out as a match, so it can become the new bound itself, without the usual plus or
        // minus one.
        if (table.rows[middle].code < code) {
            low = middle;
        } else {
            high = middle;
        }
    }
    // This is the way out for a code in a gap: 10080 ends with low at 10071 and high at 10091. The
    // caller has to handle null for such unlisted codes.
    return nullptr;
}
