#include "input.h"

#include "platform/unknownimpl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>

namespace mkvmux {

namespace {

// One tick is 100 ns, the unit of sample times: a stamp of 1500 in a 1/1000 time base rescales to
// 15000000.
constexpr AVRational kHundredNanoseconds = {1, 10000000};

// The packet's duration less the samples its demuxer says to drop from the end of what it
// decodes (skip-samples side data: the Opus end trimming of a WebM or Matroska input, whose
// durations are whole frames). A Windows source presents a trimmed last frame so, as a sample
// shorter than its frame. A trim that would leave nothing is not presented: no sample lasts 0.
int64_t TrimmedDuration(const AVPacket* packet, int64_t duration, int sampleRate) {
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (data == nullptr || size < 8 || sampleRate <= 0 || duration <= 0) {
        return duration;
    }
    // Little-endian: the samples to skip at the start, then those to discard at the end.
    const uint32_t end = static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
                         (static_cast<uint32_t>(data[6]) << 16) |
                         (static_cast<uint32_t>(data[7]) << 24);
    const int64_t trim = av_rescale(end, 10000000, sampleRate);
    return trim < duration ? duration - trim : duration;
}

// Sent to a reader thread that has to stop while a read waits (on a pipe): the read returns
// early and the demuxer asks the interrupt callback, which says stop.
int WakeSignal() {
    // SIGRTMIN may be a run-time value in the C library, so this is a function and not a constant.
    return SIGRTMIN + 1;
}

// The handler does nothing, but it has to exist: the default action of a real-time signal ends the
// process.
extern "C" void OnWake(int) {}

// Signal handlers belong to the whole process, so one installation serves every input, whichever
// starts reading first.
void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnWake; // no SA_RESTART: the read is cut short
        sigemptyset(&action.sa_mask);
        sigaction(WakeSignal(), &action, nullptr);
    });
}

} // namespace

// A media buffer over a demuxer packet (or over bytes a conversion made), so that the
// sample hands the sink the demuxer's own memory.
class CPacketBuffer final : public CUnknownImpl<IMFMediaBuffer, IID_IMFMediaBuffer> {
public:
    // Takes the packet, handed back to its reader when the buffer goes; the buffer shows
    // `length` bytes from `offset`.
    CPacketBuffer(AVPacket* packet, std::shared_ptr<CPacketRecycler> recycler, size_t offset,
                  size_t length)
        : m_packet(packet), m_recycler(std::move(recycler)), m_data(packet->data + offset),
          m_length(static_cast<DWORD>(length)), m_max(m_length) {}
    explicit CPacketBuffer(Bytes bytes)
        : m_bytes(std::move(bytes)), m_data(m_bytes.data()),
          m_length(static_cast<DWORD>(m_bytes.size())), m_max(m_length) {}

    // Whether the caller holds the only reference (no sample or sink has it any more).
    bool OnlyOwner() const { return RefCount() == 1; }
    bool OverPacket() const { return m_packet != nullptr; }
    // Shows another packet, which it takes, in place of its own, which it hands back. Only
    // for a buffer over a packet, by its only owner.
    AVPacket* Retarget(AVPacket* packet, size_t offset, size_t length) {
        AVPacket* previous = m_packet;
        m_packet = packet;
        m_data = packet->data + offset;
        m_length = static_cast<DWORD>(length);
        m_max = m_length;
        return previous;
    }

    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (ppbBuffer == nullptr) {
            return E_POINTER;
        }
        *ppbBuffer = m_data;
        if (pcbMaxLength != nullptr) {
            *pcbMaxLength = m_max;
        }
        if (pcbCurrentLength != nullptr) {
            *pcbCurrentLength = m_length;
        }
        return S_OK;
    }
    // The memory stays put for the life of the buffer, so Lock and Unlock keep no count.
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) {
            return E_POINTER;
        }
        *pcbCurrentLength = m_length;
        return S_OK;
    }
    // The length can shrink or grow back, but not past what the buffer showed when it was made.
    STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
        if (cbCurrentLength > m_max) {
            return E_INVALIDARG;
        }
        m_length = cbCurrentLength;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
        if (pcbMaxLength == nullptr) {
            return E_POINTER;
        }
        *pcbMaxLength = m_max;
        return S_OK;
    }

private:
    ~CPacketBuffer() override {
        if (m_packet != nullptr) {
            m_recycler->Give(m_packet);
        }
    }

    AVPacket* m_packet = nullptr;
    std::shared_ptr<CPacketRecycler> m_recycler;
    Bytes m_bytes;
    BYTE* m_data;
    DWORD m_length;
    DWORD m_max;
};

namespace {

// Only the local copy of the pointer is cleared, so the caller must not use its own again. Null is
// accepted.
void FreePacket(AVPacket* packet) {
    av_packet_free(&packet);
}

} // namespace

// Times and time bases of ordinary files keep every product within 64 bits, where the
// rescaling is one multiplication and one division, done here: the reader and the sources
// convert two or three times a packet. Anything larger goes to FFmpeg.
int64_t ToHundredNanoseconds(int64_t value, AVRational base) {
    constexpr int64_t kIntMax = 0x7FFFFFFF;
    if (base.num > 0 && base.den > 0 && base.num <= kIntMax / 10000000 && value >= -kIntMax &&
        value <= kIntMax) {
        const int64_t b = static_cast<int64_t>(base.num) * 10000000;
        const int64_t c = base.den;
        const int64_t magnitude = value < 0 ? -value : value;
        const int64_t scaled = (magnitude * b + c / 2) / c;
        return value < 0 ? -scaled : scaled;
    }
    return av_rescale_q(value, base, kHundredNanoseconds);
}

CPacketRecycler::~CPacketRecycler() {
    Close();
}

void CPacketRecycler::Give(AVPacket* packet) {
    // A large packet costs by its bytes, not by its pieces: it goes at once rather than
    // waiting (as memory) for the reader to come for it.
    if (packet->size < kLargePacket) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) {
            m_spent.push_back(packet);
            return;
        }
    }
    FreePacket(packet);
}

void CPacketRecycler::GiveAll(std::vector<AVPacket*>* packets) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) {
            for (AVPacket*& packet : *packets) {
                if (packet->size < kLargePacket) {
                    m_spent.push_back(packet);
                    packet = nullptr;
                }
            }
        }
    }
    for (AVPacket* packet : *packets) {
        if (packet != nullptr) {
            FreePacket(packet);
        }
    }
    packets->clear();
}

void CPacketRecycler::TakeAll(std::vector<AVPacket*>* spent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    spent->insert(spent->end(), m_spent.begin(), m_spent.end());
    m_spent.clear();
}

void CPacketRecycler::Close() {
    std::vector<AVPacket*> spent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        spent.swap(m_spent);
    }
    for (AVPacket* packet : spent) {
        FreePacket(packet);
    }
}

namespace {

// The inputs open now, by their demuxer's context, for the log to find.
std::mutex g_openMutex;
std::vector<std::pair<const void*, CInput*>> g_open;

void ForgetOpen(const CInput* input) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_open.erase(std::remove_if(g_open.begin(), g_open.end(),
                                [input](const std::pair<const void*, CInput*>& entry) {
                                    return entry.second == input;
                                }),
                 g_open.end());
}

} // namespace

HRESULT CStreamSource::MakeBuffer(InputPacket read, IMFMediaBuffer** buffer) {
    const StreamPlan& plan = m_plan;
    CInput* input = m_input;
    AVPacket* packet = read.packet;
    const size_t size = static_cast<size_t>(packet->size);
    switch (plan.form) {
    case PacketForm::LengthPrefixed:
        if (read.annexB) {
            break;
        } else {
            Bytes converted;
            if (!LengthPrefixedToAnnexB(packet->data, size, plan.lengthSize, &converted)) {
                input->Recycle(packet);
                return E_INVALIDARG;
            }
            input->Recycle(packet);
            *buffer = new CPacketBuffer(std::move(converted));
            return S_OK;
        }
    case PacketForm::AnnexB:
    case PacketForm::Adts: {
        AdtsHeader header;
        if (ParseAdtsHeader(packet->data, size, &header)) {
            return WrapPacket(packet, header.headerSize, header.frameSize - header.headerSize,
                              buffer);
        }
        break;
    }
    case PacketForm::SwapBytes:
        if (av_packet_make_writable(packet) < 0) {
            input->Recycle(packet);
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i + plan.swapSize <= size; i += plan.swapSize) {
            std::reverse(packet->data + i, packet->data + i + plan.swapSize);
        }
        break;
    case PacketForm::Latm: {
        Bytes frame;
        if (plan.latm == nullptr || !plan.latm->FrameOf(packet->data, size, &frame)) {
            FreePacket(packet);
            return E_INVALIDARG;
        }
        FreePacket(packet);
        *buffer = new CPacketBuffer(std::move(frame));
        return S_OK;
    }
    case PacketForm::MovText: {
        Bytes text;
        if (!MovTextToUtf8(packet->data, size, &text)) {
            FreePacket(packet);
            return E_INVALIDARG;
        }
        FreePacket(packet);
        *buffer = new CPacketBuffer(std::move(text));
        return S_OK;
    }
    case PacketForm::AsIs:
        if (plan.adtsPossible) {
            // Some demuxers give AAC a configuration and still leave each frame's ADTS
            // header on; a header that spans the packet exactly is one.
            AdtsHeader header;
            if (ParseAdtsHeader(packet->data, size, &header) && header.frameSize == size) {
                return WrapPacket(packet, header.headerSize, size - header.headerSize, buffer);
            }
        }
        break;
    }
    return WrapPacket(packet, 0, size, buffer);
}

HRESULT CStreamSource::WrapPacket(AVPacket* packet, size_t offset, size_t length,
                                  IMFMediaBuffer** buffer) {
    if (m_spareBuffer && m_spareBuffer->OverPacket() && m_spareBuffer->OnlyOwner()) {
        Spend(m_spareBuffer->Retarget(packet, offset, length));
    } else {
        m_spareBuffer = zrhost::ComPtr<CPacketBuffer>::Attach(
            new CPacketBuffer(packet, m_recycler, offset, length));
    }
    *buffer = zrhost::ComPtr<CPacketBuffer>(m_spareBuffer).Detach();
    return S_OK;
}

void CStreamSource::Spend(AVPacket* packet) {
    if (packet->size >= CPacketRecycler::kLargePacket) {
        m_recycler->Give(packet); // freed at once: it costs by its bytes
        return;
    }
    m_spent.push_back(packet);
    m_spentBytes += static_cast<size_t>(packet->size);
    if (m_spent.size() >= kSpentBatch || m_spentBytes >= kSpentBytes) {
        m_recycler->GiveAll(&m_spent);
        m_spentBytes = 0;
    }
}

bool CInput::Open(const std::string& path, std::string* error,
                  const std::atomic<bool>* interrupted) {
    m_path = path;
    m_context = avformat_alloc_context();
    if (m_context == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (interrupted != nullptr) {
        m_interrupted = interrupted;
    }
    // Demuxers report a file that ends inside an element or a sample only in the log, and
    // then end as at the end of a whole file.
    static std::once_flag logInstalled;
    std::call_once(logInstalled, [] { av_log_set_callback(OnLog); });
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        g_open.emplace_back(m_context, this);
    }
    // A read that waits on a pipe or a slow file gives up when the user interrupts, or when
    // the reader thread is told to stop.
    m_context->interrupt_callback.callback = IsInterrupted;
    m_context->interrupt_callback.opaque = this;
    int result = avformat_open_input(&m_context, path.c_str(), nullptr, nullptr);
    if (result >= 0) {
        result = avformat_find_stream_info(m_context, nullptr);
    }
    if (result < 0) {
        ForgetOpen(this); // a failed open may have freed the context
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(result, text, sizeof(text));
        *error = text;
        return false;
    }
    m_queues.resize(m_context->nb_streams);
    m_used.assign(m_context->nb_streams, false);
    m_read.assign(m_context->nb_streams, false);
    m_rewrite.assign(m_context->nb_streams, false);
    m_size = m_context->pb != nullptr ? std::max<int64_t>(avio_size(m_context->pb), 0) : 0;
    // A pipe or a FIFO may pause for as long as its writer likes: what was read from it
    // goes on at once, never held in a batch while the next read waits.
    m_streamed = m_context->pb == nullptr || (m_context->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
    m_duration = m_context->duration > 0
                     ? av_rescale_q(m_context->duration, AV_TIME_BASE_Q, kHundredNanoseconds)
                     : 0;
    m_bytesRead = m_context->pb != nullptr ? std::max<int64_t>(avio_tell(m_context->pb), 0) : 0;
    return true;
}

CInput::~CInput() {
    StopReading();
    ForgetOpen(this);
    for (auto& queue : m_queues) {
        for (InputPacket& packet : queue) {
            FreePacket(packet.packet);
        }
    }
    for (const std::vector<InputPacket>* held : {&m_batch, &m_ahead}) {
        for (const InputPacket& packet : *held) {
            FreePacket(packet.packet);
        }
    }
    for (size_t i = m_takenAt; i < m_taken.size(); ++i) {
        FreePacket(m_taken[i].packet);
    }
    m_recycler->Close();
    for (AVPacket* packet : m_spare) {
        FreePacket(packet);
    }
    avformat_close_input(&m_context);
}

void CInput::OnLog(void* object, int level, const char* format, va_list args) {
    // Demuxers log at their debug levels for every packet: a message that is neither shown
    // nor damage costs nothing more here (the default callback would drop it too).
    if (level > AV_LOG_ERROR && (level & 0xff) > av_log_get_level()) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    av_log_default_callback(object, level, format, args);
    if (level <= AV_LOG_ERROR && object != nullptr) {
        std::lock_guard<std::mutex> lock(g_openMutex);
        for (const auto& entry : g_open) {
            if (entry.first == object) {
                char text[256] = {0};
                std::vsnprintf(text, sizeof(text), format, copy);
                std::string what = text;
                while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) {
                    what.pop_back();
                }
                entry.second->NoteDamage(what);
                break;
            }
        }
    }
    va_end(copy);
}

void CInput::NoteDamage(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_damageMutex);
    if (m_damage.empty()) {
        m_damage = what.empty() ? "damaged" : what;
    }
}

bool CInput::DurationsIncludeTrimmedSamples() const {
    return m_context != nullptr && m_context->iformat != nullptr &&
           std::strcmp(m_context->iformat->name, "matroska,webm") == 0;
}

std::string CInput::Damage() const {
    std::lock_guard<std::mutex> lock(m_damageMutex);
    return m_damage;
}

// libavformat calls this while it waits for input, on whichever thread is reading; a nonzero
// result makes the read fail. Both flags are atomic, so no lock is needed.
int CInput::IsInterrupted(void* opaque) {
    const CInput* input = static_cast<const CInput*>(opaque);
    return input->m_stop || (input->m_interrupted != nullptr && *input->m_interrupted) ? 1 : 0;
}

void CInput::Use(int streamIndex, bool rewriteLengths) {
    const auto index = static_cast<size_t>(streamIndex);
    m_used[index] = true;
    m_read[index] = true;
    m_rewrite[index] = rewriteLengths;
}

void CInput::Drop(int streamIndex) {
    const auto index = static_cast<size_t>(streamIndex);
    m_used[index] = false;
    for (InputPacket& packet : m_queues[index]) {
        Recycle(packet.packet);
    }
    m_queues[index].clear();
    if (!m_reader.joinable()) {
        m_read[index] = false;
    }
}

int64_t CInput::BytesRead() const {
    return m_bytesRead;
}

int64_t CInput::Duration() const {
    return m_duration;
}

bool CInput::ReadPacket(InputPacket* read) {
    for (;;) {
        if (m_spare.empty()) {
            m_recycler->TakeAll(&m_spare);
            for (AVPacket* spent : m_spare) {
                av_packet_unref(spent); // on the thread that allocated its pieces
            }
        }
        AVPacket* packet = nullptr;
        if (!m_spare.empty()) {
            packet = m_spare.back();
            m_spare.pop_back();
        } else {
            packet = av_packet_alloc();
        }
        const int result = packet != nullptr ? av_read_frame(m_context, packet) : AVERROR(ENOMEM);
        if (result < 0) {
            FreePacket(packet);
            // A read that fails before the end (a file cut short) ends the input there.
            if (result != AVERROR_EOF && result != AVERROR_EXIT && IsInterrupted(this) == 0) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {0};
                av_strerror(result, text, sizeof(text));
                NoteDamage(std::string("a read failed: ") + text);
            }
            return false;
        }
        if (m_context->pb != nullptr) {
            m_bytesRead = std::max<int64_t>(avio_tell(m_context->pb), 0);
        }
        const auto index = static_cast<size_t>(packet->stream_index);
        if (index >= m_read.size() || !m_read[index]) {
            av_packet_unref(packet);
            m_spare.push_back(packet);
            continue;
        }
        // A packet that does not hold together keeps its bytes; the sample is refused later.
        read->annexB =
            m_rewrite[index] && av_packet_make_writable(packet) >= 0 &&
            LengthPrefixedToAnnexBInPlace(packet->data, static_cast<size_t>(packet->size));
        read->packet = packet;
        return true;
    }
}

void CInput::StartReading() {
    // If the streams' first packets already took the file to its end, there is nothing left for a
    // thread to do.
    if (m_reader.joinable() || m_atEnd) {
        return;
    }
    InstallWakeHandler();
    m_reader = std::thread([this] { ReadAhead(); });
}

void CInput::ReadAhead() {
    for (;;) {
        if (m_aheadBytes >= kReadAheadBytes) {
            // Full: go on once half is taken, so that reading goes in runs, not a packet at a
            // time behind the sink.
            Publish();
            std::unique_lock<std::mutex> lock(m_mutex);
            m_readerWaiting = true;
            m_changed.wait(lock, [this] { return m_stop || m_aheadBytes <= kReadAheadBytes / 2; });
            m_readerWaiting = false;
        }
        if (m_stop) {
            break;
        }
        InputPacket read;
        if (!ReadPacket(&read)) {
            break;
        }
        const auto size = static_cast<size_t>(read.packet->size);
        m_aheadBytes += size;
        m_batch.push_back(read);
        m_batchBytes += size;
        if (m_batch.size() >= kBatchPackets || m_batchBytes >= kBatchBytes || m_takerWaiting ||
            m_streamed) {
            Publish();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ahead.insert(m_ahead.end(), m_batch.begin(), m_batch.end());
    m_batch.clear();
    m_readerDone = true;
    m_readerExited = true;
    m_changed.notify_all();
}

void CInput::Publish() {
    if (m_batch.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ahead.empty()) {
        m_ahead.swap(m_batch);
    } else {
        m_ahead.insert(m_ahead.end(), m_batch.begin(), m_batch.end());
        m_batch.clear();
    }
    m_batchBytes = 0;
    m_changed.notify_all();
}

void CInput::StopReading() {
    if (!m_reader.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is set under the mutex so that it cannot slip in between the reader's test of
        // it and its going to sleep, which would lose the notification.
        m_stop = true;
        m_changed.notify_all();
    }
    // A read that waits on a pipe is cut short until the thread has seen the stop.
    while (!m_readerExited) {
        // One signal may not do: it can arrive after the interrupt callback was asked but before
        // the read blocks. So it is sent again every 20 ms until the thread reports its exit. The
        // handle stays valid until the join.
        pthread_kill(m_reader.native_handle(), WakeSignal());
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_readerDone; });
    }
    m_reader.join();
}

bool CInput::ReadOne() {
    while (!m_atEnd) {
        InputPacket read;
        if (!m_reader.joinable()) {
            if (!ReadPacket(&read)) {
                m_atEnd = true;
                return false;
            }
        } else {
            if (m_takenAt == m_taken.size()) {
                m_taken.clear();
                m_takenAt = 0;
                std::unique_lock<std::mutex> lock(m_mutex);
                // An interrupt cannot notify: look at it now and then.
                while (m_ahead.empty() && !m_readerDone &&
                       !(m_interrupted != nullptr && *m_interrupted)) {
                    m_takerWaiting = true;
                    m_changed.wait_for(lock, std::chrono::milliseconds(50));
                }
                m_takerWaiting = false;
                if (m_ahead.empty()) {
                    m_atEnd = true;
                    return false;
                }
                m_taken.swap(m_ahead);
            }
            read = m_taken[m_takenAt++];
            const auto size = static_cast<size_t>(read.packet->size);
            const size_t before = m_aheadBytes.fetch_sub(size);
            if (m_readerWaiting && before - size <= kReadAheadBytes / 2) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_changed.notify_all();
            }
        }
        const auto index = static_cast<size_t>(read.packet->stream_index);
        if (m_used[index]) {
            const AVPacket* packet = read.packet;
            const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (stamp != AV_NOPTS_VALUE) {
                const int64_t time =
                    ToHundredNanoseconds(stamp, m_context->streams[index]->time_base);
                if (!m_frontierSet || time > m_frontier) {
                    m_frontier = time;
                    m_frontierSet = true;
                } else {
                    m_maxLag = std::max(m_maxLag, m_frontier - time);
                }
            }
            m_queues[index].push_back(read);
            return true;
        }
        Recycle(read.packet);
    }
    return false;
}

// Packets of other streams met on the way go to their own queues, so nothing is lost by looking
// ahead. The start offset is not subtracted from this time.
bool CInput::FirstTime(int streamIndex, int64_t* time) {
    auto& queue = m_queues[static_cast<size_t>(streamIndex)];
    while (queue.empty()) {
        if (!ReadOne()) {
            return false;
        }
    }
    const AVPacket* packet = queue.front().packet;
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE) {
        return false;
    }
    *time = av_rescale_q(stamp, m_context->streams[streamIndex]->time_base, kHundredNanoseconds);
    return true;
}

bool CInput::Frontier(int64_t* time, int64_t* lag) const {
    *time = m_frontier - m_startOffset;
    *lag = m_maxLag;
    return m_frontierSet;
}

bool CInput::HasQueued(int streamIndex) const {
    return !m_queues[static_cast<size_t>(streamIndex)].empty();
}

// The caller owns the packet it gets. At the end of the input the result holds a null packet.
InputPacket CInput::Take(int streamIndex) {
    auto& queue = m_queues[static_cast<size_t>(streamIndex)];
    while (queue.empty()) {
        if (!ReadOne()) {
            return InputPacket{};
        }
    }
    InputPacket packet = queue.front();
    queue.pop_front();
    return packet;
}

CStreamSource::CStreamSource(CInput* input, int streamIndex, StreamPlan plan, RunState* run)
    : m_input(input), m_index(streamIndex), m_plan(std::move(plan)), m_run(run),
      m_recycler(input->Recycler()) {
    const AVStream* stream = input->Context()->streams[streamIndex];
    const AVCodecParameters* par = stream->codecpar;
    if (m_plan.kind != StreamKind::Subtitle) {
        ++m_run->liveTimedStreams;
    }
    if (m_plan.rawTiming) {
        m_timer = std::make_unique<CRawVideoTimer>(
            m_plan.hevc, Rational{m_run->fallbackRate.num, m_run->fallbackRate.den});
        m_timer->AddParameterSets(m_plan.sequenceHeader.data(), m_plan.sequenceHeader.size());
    }
    if (m_plan.kind == StreamKind::Video) {
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) {
            rate = AVRational{static_cast<int>(m_run->fallbackRate.num),
                              static_cast<int>(m_run->fallbackRate.den)};
        }
        m_defaultDuration = av_rescale(10000000, rate.den, rate.num);
    } else if (m_plan.kind == StreamKind::Audio && par->sample_rate > 0 && par->frame_size > 0) {
        m_defaultDuration = av_rescale(par->frame_size, 10000000, par->sample_rate);
    }
    m_timeBase = stream->time_base;
    m_trimEnds = m_plan.kind == StreamKind::Audio && m_input->DurationsIncludeTrimmedSamples();
    m_bytesPerFrame = par->ch_layout.nb_channels * av_get_bits_per_sample(par->codec_id) / 8;
    m_sampleRate = par->sample_rate;
}

CStreamSource::~CStreamSource() {
    End(); // one dropped before its end (its type refused) holds back no sparse stream
    for (InputPacket& packet : m_untimed) {
        m_input->Recycle(packet.packet);
    }
    m_spare.Reset();
    m_spareBuffer.Reset(); // its packet goes back as it goes
    m_recycler->GiveAll(&m_spent);
}

// NextSample can be called again after the end, so m_ended keeps the live count from going down
// twice.
void CStreamSource::End() {
    if (!m_ended) {
        m_ended = true;
        if (m_plan.kind != StreamKind::Subtitle) {
            --m_run->liveTimedStreams;
        }
    }
}

bool CStreamSource::Ready() {
    if (m_ended || m_run->interrupted) {
        return true;
    }
    if (!m_run->delivered) {
        return m_run->firstSource == this;
    }
    if (m_plan.kind != StreamKind::Subtitle) {
        // A stream with a gap in the input (its next packet far ahead of what the other
        // streams have reached) is not read ahead for, which would hold the whole gap of the
        // others in memory: it waits, and the host tells the sink of the gap by a tick.
        int64_t before = 0;
        while (!m_input->HasQueued(m_index) && !m_input->AtEnd() && !NothingBefore(&before)) {
            m_input->ReadOne();
        }
        return m_input->HasQueued(m_index) || m_input->AtEnd();
    }
    // A subtitle packet may lie far ahead in the file: wait for the other streams to reach
    // it instead of reading (and holding) everything before it.
    return m_input->HasQueued(m_index) || m_input->AtEnd() || m_input->OnlySparse() ||
           m_run->liveTimedStreams == 0 || m_run->interrupted;
}

bool CStreamSource::NothingBefore(LONGLONG* time) {
    if (m_ended || m_timer || m_plan.kind == StreamKind::Subtitle || m_input->HasQueued(m_index) ||
        m_input->AtEnd()) {
        return false;
    }
    int64_t frontier = 0;
    int64_t lag = 0;
    if (!m_input->Frontier(&frontier, &lag)) {
        return false;
    }
    // Packets come in the file by their decoding times, some behind the others by as much
    // as the file's interleaving has shown: nothing of this stream comes before that margin
    // (and a packet that does after all is still written).
    const int64_t before = frontier - std::max(kGapMargin, 2 * lag);
    if (before <= m_lastEnd) {
        return false;
    }
    *time = before;
    return true;
}

bool CStreamSource::NextPacket(InputPacket* packet, int64_t* time, int64_t* duration, bool* key) {
    if (m_ended || m_run->interrupted) {
        return false;
    }
    if (m_timer) {
        while (!m_timer->HasReady()) {
            const InputPacket next = m_input->Take(m_index);
            if (next.packet == nullptr) {
                m_timer->Finish();
                break;
            }
            m_untimed.push_back(next);
            m_timer->Add(next.packet->data, static_cast<size_t>(next.packet->size));
        }
        if (!m_timer->HasReady() || m_untimed.empty()) {
            return false;
        }
        const UnitTime unit = m_timer->Take();
        *packet = m_untimed.front();
        m_untimed.pop_front();
        *time = unit.time;
        *duration = unit.duration;
        *key = unit.key;
        return true;
    }
    const InputPacket read = m_input->Take(m_index);
    const AVPacket* next = read.packet;
    if (next == nullptr) {
        return false;
    }
    const int64_t stamp = next->pts != AV_NOPTS_VALUE ? next->pts : next->dts;
    *time = stamp != AV_NOPTS_VALUE
                ? ToHundredNanoseconds(stamp, m_timeBase) - m_input->StartOffset()
                : m_lastEnd;
    if (m_plan.kind == StreamKind::Audio && m_bytesPerFrame > 0 && m_sampleRate > 0) {
        // PCM: the duration is in the size.
        *duration = av_rescale(next->size / m_bytesPerFrame, 10000000, m_sampleRate);
    } else if (next->duration > 0) {
        *duration = ToHundredNanoseconds(next->duration, m_timeBase);
    } else {
        *duration = m_defaultDuration;
    }
    if (m_trimEnds) {
        *duration = TrimmedDuration(next, *duration, m_sampleRate);
    }
    *key = (next->flags & AV_PKT_FLAG_KEY) != 0;
    *packet = read;
    return true;
}

HRESULT CStreamSource::NextSample(IMFSample** sample) {
    // The sample first: letting go of the buffers of the one before makes its packet buffer
    // free for this packet.
    zrhost::ComPtr<IMFSample> made;
    HRESULT hr = TakeSample(made.Put());
    if (FAILED(hr)) {
        return hr;
    }
    InputPacket packet;
    int64_t time = 0;
    int64_t duration = 0;
    bool key = false;
    zrhost::ComPtr<IMFMediaBuffer> buffer;
    for (;;) {
        if (!NextPacket(&packet, &time, &duration, &key)) {
            End();
            return S_FALSE;
        }
        // A packet the demuxer could not read whole (the last of a file cut short) would
        // only be refused, or decode to garbage.
        if ((packet.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            m_input->Recycle(packet.packet);
            m_run->NoteLeftOut(m_input, m_index, time, "damaged in the input");
            continue;
        }
        hr = MakeBuffer(packet, buffer.Put());
        if (hr != E_INVALIDARG) {
            break;
        }
        m_run->NoteLeftOut(m_input, m_index, time, "its NAL unit lengths do not hold together");
    }
    if (SUCCEEDED(hr)) {
        hr = made->AddBuffer(buffer.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = made->SetSampleTime(time);
    }
    if (SUCCEEDED(hr)) {
        hr = made->SetSampleDuration(duration);
    }
    if (SUCCEEDED(hr)) {
        hr = made->SetUINT32(MFSampleExtension_CleanPoint, key ? TRUE : FALSE);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ++m_samples;
    m_run->delivered = true;
    m_lastEnd = time + duration;
    m_endTime = std::max(m_endTime, m_lastEnd);
    if (m_plan.kind != StreamKind::Subtitle) {
        m_run->furthestTime = std::max(m_run->furthestTime, time);
    }
    *sample = made.Detach();
    return S_OK;
}

HRESULT CStreamSource::TakeSample(IMFSample** sample) {
    if (m_spare) {
        // Only this source holds it once the host and the sink have let it go (the sink
        // copies what it keeps), as a pooled sample goes back to its allocator.
        m_spare->AddRef();
        if (m_spare->Release() == 1) {
            HRESULT hr = m_spare->RemoveAllBuffers();
            if (SUCCEEDED(hr)) {
                hr = m_spare->DeleteAllItems();
            }
            if (SUCCEEDED(hr)) {
                hr = m_spare->SetSampleFlags(0);
            }
            if (SUCCEEDED(hr)) {
                *sample = zrhost::ComPtr<IMFSample>(m_spare).Detach();
                return S_OK;
            }
        }
        m_spare.Reset();
    }
    HRESULT hr = MFCreateSample(m_spare.Put());
    if (SUCCEEDED(hr)) {
        *sample = zrhost::ComPtr<IMFSample>(m_spare).Detach();
    }
    return hr;
}

bool CStreamSource::Next(zrhost::SampleDesc* desc) {
    zrhost::ComPtr<IMFSample> sample;
    if (NextSample(sample.Put()) != S_OK) {
        return false;
    }
    zrhost::ComPtr<IMFMediaBuffer> buffer;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    UINT32 clean = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.Put())) ||
        FAILED(buffer->Lock(&bytes, nullptr, &length))) {
        return false;
    }
    // The bytes are copied while the buffer is locked, so the description outlives the sample and
    // its packet.
    desc->data.assign(bytes, bytes + length);
    buffer->Unlock();
    sample->GetSampleTime(&desc->time);
    sample->GetSampleDuration(&desc->duration);
    desc->cleanPoint = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean))
                           ? static_cast<int>(clean)
                           : -1;
    return true;
}

} // namespace mkvmux
