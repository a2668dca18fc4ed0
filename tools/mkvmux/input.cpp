#include "input.h"

#include "platform/unknownimpl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

namespace mkvmux {

namespace {

constexpr AVRational kHundredNanoseconds = {1, 10000000};

int IsInterrupted(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// A media buffer over a demuxer packet (or over bytes a conversion made), so that the
// sample hands the sink the demuxer's own memory.
class CPacketBuffer final : public CUnknownImpl<IMFMediaBuffer, IID_IMFMediaBuffer> {
public:
    // Takes the packet; the buffer shows `length` bytes from `offset`.
    CPacketBuffer(AVPacket* packet, size_t offset, size_t length)
        : m_packet(packet), m_data(packet->data + offset), m_length(static_cast<DWORD>(length)),
          m_max(m_length) {}
    explicit CPacketBuffer(Bytes bytes)
        : m_bytes(std::move(bytes)), m_data(m_bytes.data()),
          m_length(static_cast<DWORD>(m_bytes.size())), m_max(m_length) {}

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
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) {
            return E_POINTER;
        }
        *pcbCurrentLength = m_length;
        return S_OK;
    }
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
    ~CPacketBuffer() override { av_packet_free(&m_packet); }

    AVPacket* m_packet = nullptr;
    Bytes m_bytes;
    BYTE* m_data;
    DWORD m_length;
    DWORD m_max;
};

void FreePacket(AVPacket* packet) {
    av_packet_free(&packet);
}

// The packet's bytes in the form the presented type wants, as a media buffer. Takes the
// packet.
HRESULT MakeBuffer(AVPacket* packet, const StreamPlan& plan, IMFMediaBuffer** buffer) {
    const size_t size = static_cast<size_t>(packet->size);
    switch (plan.form) {
    case PacketForm::LengthPrefixed:
        if (plan.lengthSize == 4 && av_packet_make_writable(packet) >= 0 &&
            LengthPrefixedToAnnexBInPlace(packet->data, size)) {
            break;
        } else {
            Bytes converted;
            if (!LengthPrefixedToAnnexB(packet->data, size, plan.lengthSize, &converted)) {
                FreePacket(packet);
                return E_INVALIDARG;
            }
            FreePacket(packet);
            *buffer = new CPacketBuffer(std::move(converted));
            return S_OK;
        }
    case PacketForm::AnnexB:
    case PacketForm::Adts: {
        AdtsHeader header;
        if (ParseAdtsHeader(packet->data, size, &header)) {
            *buffer =
                new CPacketBuffer(packet, header.headerSize, header.frameSize - header.headerSize);
            return S_OK;
        }
        break;
    }
    case PacketForm::SwapBytes:
        if (av_packet_make_writable(packet) < 0) {
            FreePacket(packet);
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i + plan.swapSize <= size; i += plan.swapSize) {
            std::reverse(packet->data + i, packet->data + i + plan.swapSize);
        }
        break;
    case PacketForm::AsIs:
        if (plan.adtsPossible) {
            // Some demuxers give AAC a configuration and still leave each frame's ADTS
            // header on; a header that spans the packet exactly is one.
            AdtsHeader header;
            if (ParseAdtsHeader(packet->data, size, &header) && header.frameSize == size) {
                *buffer = new CPacketBuffer(packet, header.headerSize, size - header.headerSize);
                return S_OK;
            }
        }
        break;
    }
    *buffer = new CPacketBuffer(packet, 0, size);
    return S_OK;
}

} // namespace

bool CInput::Open(const std::string& path, std::string* error,
                  const std::atomic<bool>* interrupted) {
    m_path = path;
    m_context = avformat_alloc_context();
    if (m_context == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (interrupted != nullptr) {
        // A read that waits on a pipe or a slow file gives up when the user interrupts.
        m_context->interrupt_callback.callback = IsInterrupted;
        m_context->interrupt_callback.opaque =
            const_cast<void*>(static_cast<const void*>(interrupted));
    }
    int result = avformat_open_input(&m_context, path.c_str(), nullptr, nullptr);
    if (result >= 0) {
        result = avformat_find_stream_info(m_context, nullptr);
    }
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(result, text, sizeof(text));
        *error = text;
        return false;
    }
    m_queues.resize(m_context->nb_streams);
    m_used.assign(m_context->nb_streams, false);
    m_size = m_context->pb != nullptr ? std::max<int64_t>(avio_size(m_context->pb), 0) : 0;
    return true;
}

CInput::~CInput() {
    for (auto& queue : m_queues) {
        for (AVPacket* packet : queue) {
            FreePacket(packet);
        }
    }
    avformat_close_input(&m_context);
}

void CInput::Use(int streamIndex) {
    m_used[static_cast<size_t>(streamIndex)] = true;
}

int64_t CInput::BytesRead() const {
    return m_context->pb != nullptr ? std::max<int64_t>(avio_tell(m_context->pb), 0) : 0;
}

int64_t CInput::Duration() const {
    return m_context->duration > 0
               ? av_rescale_q(m_context->duration, AV_TIME_BASE_Q, kHundredNanoseconds)
               : 0;
}

bool CInput::ReadOne() {
    while (!m_atEnd) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr || av_read_frame(m_context, packet) < 0) {
            FreePacket(packet);
            m_atEnd = true;
            return false;
        }
        const auto index = static_cast<size_t>(packet->stream_index);
        if (index < m_queues.size() && m_used[index]) {
            m_queues[index].push_back(packet);
            return true;
        }
        FreePacket(packet);
    }
    return false;
}

bool CInput::FirstTime(int streamIndex, int64_t* time) {
    auto& queue = m_queues[static_cast<size_t>(streamIndex)];
    while (queue.empty()) {
        if (!ReadOne()) {
            return false;
        }
    }
    const AVPacket* packet = queue.front();
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE) {
        return false;
    }
    *time = av_rescale_q(stamp, m_context->streams[streamIndex]->time_base, kHundredNanoseconds);
    return true;
}

bool CInput::HasQueued(int streamIndex) const {
    return !m_queues[static_cast<size_t>(streamIndex)].empty();
}

AVPacket* CInput::Take(int streamIndex) {
    auto& queue = m_queues[static_cast<size_t>(streamIndex)];
    while (queue.empty()) {
        if (!ReadOne()) {
            return nullptr;
        }
    }
    AVPacket* packet = queue.front();
    queue.pop_front();
    return packet;
}

CStreamSource::CStreamSource(CInput* input, int streamIndex, StreamPlan plan, RunState* run)
    : m_input(input), m_index(streamIndex), m_plan(std::move(plan)), m_run(run) {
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
}

CStreamSource::~CStreamSource() {
    for (AVPacket* packet : m_untimed) {
        FreePacket(packet);
    }
}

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
        return true;
    }
    // A subtitle packet may lie far ahead in the file: wait for the other streams to reach
    // it instead of reading (and holding) everything before it.
    return m_input->HasQueued(m_index) || m_input->AtEnd() || m_input->OnlySparse() ||
           m_run->liveTimedStreams == 0 || m_run->interrupted;
}

bool CStreamSource::NextPacket(AVPacket** packet, int64_t* time, int64_t* duration, bool* key) {
    if (m_ended || m_run->interrupted) {
        return false;
    }
    const AVStream* stream = m_input->Context()->streams[m_index];
    if (m_timer) {
        while (!m_timer->HasReady()) {
            AVPacket* next = m_input->Take(m_index);
            if (next == nullptr) {
                m_timer->Finish();
                break;
            }
            m_untimed.push_back(next);
            m_timer->Add(next->data, static_cast<size_t>(next->size));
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
    AVPacket* next = m_input->Take(m_index);
    if (next == nullptr) {
        return false;
    }
    const int64_t stamp = next->pts != AV_NOPTS_VALUE ? next->pts : next->dts;
    *time = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, stream->time_base, kHundredNanoseconds) -
                                          m_input->StartOffset()
                                    : m_lastEnd;
    const AVCodecParameters* par = stream->codecpar;
    const int bytesPerFrame =
        par->ch_layout.nb_channels * av_get_bits_per_sample(par->codec_id) / 8;
    if (m_plan.kind == StreamKind::Audio && bytesPerFrame > 0 && par->sample_rate > 0) {
        // PCM: the duration is in the size.
        *duration = av_rescale(next->size / bytesPerFrame, 10000000, par->sample_rate);
    } else if (next->duration > 0) {
        *duration = av_rescale_q(next->duration, stream->time_base, kHundredNanoseconds);
    } else {
        *duration = m_defaultDuration;
    }
    *key = (next->flags & AV_PKT_FLAG_KEY) != 0;
    *packet = next;
    return true;
}

HRESULT CStreamSource::NextSample(IMFSample** sample) {
    AVPacket* packet = nullptr;
    int64_t time = 0;
    int64_t duration = 0;
    bool key = false;
    if (!NextPacket(&packet, &time, &duration, &key)) {
        End();
        return S_FALSE;
    }
    zrhost::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MakeBuffer(packet, m_plan, buffer.Put());
    zrhost::ComPtr<IMFSample> made;
    if (SUCCEEDED(hr)) {
        hr = MFCreateSample(made.Put());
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
