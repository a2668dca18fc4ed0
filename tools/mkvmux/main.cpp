// mkvmux: writes a Matroska or WebM file from any media FFmpeg can read, through the
// Matroska media sink loaded as a module and driven as a Media Foundation pipeline drives it.
#include "hresult.h"
#include "input.h"
#include "liveoutput.h"
#include "mediatype.h"
#include "module.h"
#include "queuedoutput.h"
#include "refusals.h"
#include "segment.h"

#include "host/callback.h"
#include "host/hostsession.h"
#include "support/utf8.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MKVMUX_VERSION
#define MKVMUX_VERSION "0.0"
#endif
#ifndef MKVMUX_SAMPLES_DIR
#define MKVMUX_SAMPLES_DIR "samples"
#endif
#ifndef MKVMUX_INSTALLED_SAMPLES
#define MKVMUX_INSTALLED_SAMPLES MKVMUX_SAMPLES_DIR
#endif

namespace {

using namespace mkvmux;
using zrhost::ComPtr;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWarnings = 3; // written, but packets were left out or an input was damaged
// The shell convention for a process ended by SIGINT: 128 + 2. Run returns it for SIGTERM as well,
// because both signals share one handler.
constexpr int kExitInterrupted = 130;
// The output bytes handed to the writer thread and not yet written.
constexpr size_t kOutputQueueBytes = 2 << 20;

// A signal handler takes no context argument, so it reaches the state that lives on Run's stack
// through this pointer. It stays null until Run installs the handlers.
RunState* g_run = nullptr;

// Whether the process may run on one processor only (taskset, a container of one CPU): a
// reader and a writer thread then buy no overlap, only a thread switch at every hand-off, so
// files are read and written on the sink's thread. Pipes and FIFOs keep their threads, which
// let one input pause without holding up the others.
bool OnOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) == 1;
}

// The first signal only sets a flag, so the muxing winds down through the normal path and the file
// is still finalized. The inputs and the stream sources hold the address of the same state.
extern "C" void OnSignal(int) {
    if (g_run != nullptr) {
        if (g_run->interrupted) {
            // _exit may be called from a signal handler, which exit may not. It runs no
            // destructors, so the Cleanup in Run does not remove the partly written file.
            _exit(kExitInterrupted); // a second interrupt does not wait for the file's end
        }
        g_run->interrupted = true;
    }
}

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string module;
    bool webm = false;
    bool skipUnsupported = false;
    bool quiet = false;
    bool verbose = false;
    bool demo = false;
    Rational fps{25, 1};
    // What the command line says of the whole file.
    bool hasTitle = false;
    std::string title;
    std::vector<SegmentChapter> chapters; // in place of the inputs' chapters
    std::vector<std::string> attachments; // files added to the inputs' attachments
};

void PrintUsage(FILE* out) {
    std::fprintf(
        out, "Usage: mkvmux [options] INPUT... -o OUTPUT\n"
             "       mkvmux --demo [OUTPUT]\n"
             "Writes the streams of the inputs (any file FFmpeg reads), in order, as the\n"
             "tracks of one Matroska (.mkv) or WebM (.webm) file, through the Matroska\n"
             "media sink.\n"
             "\n"
             "  -o, --output FILE      the file to write (.webm: WebM only); - for standard\n"
             "                         output (a FIFO or a device too): written live\n"
             "      --webm             refuse streams that WebM cannot carry\n"
             "      --fps RATE         frame rate of raw H.264/H.265 streams without\n"
             "                         timing information (25, 30000/1001, 29.97)\n"
             "      --skip-unsupported leave out streams the sink refuses instead of failing\n"
             "      --title TEXT       the file's title (in place of the first input's)\n"
             "      --chapter TIME[=NAME]\n"
             "                         a chapter at TIME (seconds, or [HH:]MM:SS.fff), in\n"
             "                         place of the inputs' chapters; repeatable\n"
             "      --attach FILE      attach a file (a font, a cover picture, ...), its media\n"
             "                         type from its extension; repeatable (not in WebM)\n"
             "      --module PATH      the sink module to load\n"
             "      --demo [OUTPUT]    mux the bundled sample (default demo.mkv)\n"
             "  -q, --quiet            no progress and no summary\n"
             "  -v, --verbose          every event the sink sends, with its time\n"
             "  -h, --help             this text\n"
             "      --version          the version\n"
             "\n"
             "The inputs' title, chapters, attachments (fonts; an attached picture as cover\n"
             "art) and metadata tags go into the file as well.\n"
             "\n"
             "A packet that is damaged in the input or that the sink refuses is left out,\n"
             "and an input that cannot be read to its end ends where reading failed; both\n"
             "are reported, and the file is written with everything else.\n"
             "\n"
             "Exit status: 0 success, 1 input or mux failure, 2 usage, 3 written with\n"
             "warnings (packets left out, an input cut short, a title, chapter, attachment\n"
             "or tag the sink refused), 130 interrupted.\n");
}

// Takes a fraction ("30000/1001") or a decimal ("29.97"). *rate is written only on success, so a
// refused text leaves the default in place.
bool ParseRate(const std::string& text, Rational* rate) {
    char* end = nullptr;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const long long num = std::strtoll(text.c_str(), &end, 10);
        // The numerator must end exactly at the slash, which refuses "30x/1". An empty numerator
        // ("/5") passes this test because nothing was consumed, and is refused below as zero.
        if (end != text.c_str() + slash) {
            return false;
        }
        const long long den = std::strtoll(text.c_str() + slash + 1, &end, 10);
        // An empty denominator ("30/") reaches the end of the text with the value 0, so the sign
        // test is what refuses it.
        if (*end != '\0' || num <= 0 || den <= 0) {
            return false;
        }
        *rate = Rational{num, den};
        return true;
    }
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value > 0) so that NaN, which compares false with everything, is refused too.
    // The upper bound also keeps out infinity.
    if (end == text.c_str() || *end != '\0' || !(value > 0) || value > 1000) {
        return false;
    }
    // 29.97 and the like are the NTSC rates.
    const double ntsc = value * 1001 / 1000;
    // 29.97 * 1.001 = 29.99997 lies within 0.001 of 30, so the result is 30000/1001. 25 gives
    // 25.025 and becomes 25000/1000. The second test keeps whole rates exact: 1000 * 1.001 is the
    // whole number 1001, yet 1000 is no NTSC rate.
    if (std::fabs(ntsc - std::round(ntsc)) < 1e-3 && std::fabs(value - std::round(value)) > 1e-3) {
        *rate = Rational{static_cast<int64_t>(std::round(ntsc)) * 1000, 1001};
    } else {
        *rate = Rational{static_cast<int64_t>(std::llround(value * 1000)), 1000};
    }
    return true;
}

// 0 when parsed; otherwise the exit code (help and version exit 0 through `done`).
int ParseOptions(int argc, char** argv, Options* options, bool* done) {
    *done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mkvmux: %s needs a value\n", arg.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            *done = true;
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("mkvmux %s (%s)\n", MKVMUX_VERSION, LIBAVFORMAT_IDENT);
            *done = true;
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&options->output)) {
                return kExitUsage;
            }
        } else if (arg == "--module") {
            if (!value(&options->module)) {
                return kExitUsage;
            }
        } else if (arg == "--fps") {
            std::string text;
            if (!value(&text)) {
                return kExitUsage;
            }
            if (!ParseRate(text, &options->fps)) {
                std::fprintf(stderr, "mkvmux: --fps %s is not a frame rate\n", text.c_str());
                return kExitUsage;
            }
        } else if (arg == "--title") {
            if (!value(&options->title)) {
                return kExitUsage;
            }
            options->hasTitle = true;
        } else if (arg == "--chapter") {
            std::string text;
            if (!value(&text)) {
                return kExitUsage;
            }
            SegmentChapter chapter;
            if (!ParseChapterOption(text, &chapter)) {
                std::fprintf(stderr,
                             "mkvmux: --chapter %s is not TIME[=NAME] (TIME in seconds or "
                             "[HH:]MM:SS.fff)\n",
                             text.c_str());
                return kExitUsage;
            }
            options->chapters.push_back(chapter);
        } else if (arg == "--attach") {
            std::string path;
            if (!value(&path)) {
                return kExitUsage;
            }
            options->attachments.push_back(path);
        } else if (arg == "--webm") {
            options->webm = true;
        } else if (arg == "--skip-unsupported") {
            options->skipUnsupported = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--demo") {
            options->demo = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                options->inputs.push_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "mkvmux: unknown option %s (see mkvmux --help)\n", arg.c_str());
            return kExitUsage;
        } else {
            options->inputs.push_back(arg);
        }
    }
    if (options->quiet && options->verbose) {
        std::fprintf(stderr, "mkvmux: -q and -v exclude each other\n");
        return kExitUsage;
    }
    if (options->demo) {
        if (options->inputs.size() > 1 || (!options->inputs.empty() && !options->output.empty())) {
            std::fprintf(stderr, "mkvmux: --demo takes at most an output name\n");
            return kExitUsage;
        }
        if (options->output.empty()) {
            options->output = options->inputs.empty() ? "demo.mkv" : options->inputs[0];
        }
        // The samples an installation holds, else those of the source tree it was built in.
        std::string dir = MKVMUX_SAMPLES_DIR;
        const std::string installed = ProgramFolder() + MKVMUX_INSTALLED_SAMPLES;
        if (!ProgramFolder().empty() && access((installed + "/demo.mp4").c_str(), R_OK) == 0) {
            dir = installed;
        }
        options->inputs = {dir + "/demo.mp4", dir + "/demo.srt"};
        return 0;
    }
    if (options->inputs.empty() || options->output.empty()) {
        std::fprintf(stderr, "mkvmux: %s (see mkvmux --help)\n",
                     options->inputs.empty() ? "no input given" : "no output given (-o FILE)");
        return kExitUsage;
    }
    return 0;
}

// Only `text` is lowered before comparing, so `tail` has to be given in lower case: "A.WEBM" ends
// with ".webm", but nothing matches a tail of ".WEBM".
bool EndsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    for (size_t i = 0; i < tail.size(); ++i) {
        const char c = text[text.size() - tail.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != tail[i]) {
            return false;
        }
    }
    return true;
}

// There are 10,000 units of 100 ns in a millisecond, and fractions are cut off, not rounded.
// 37,230,040,000 becomes 3,723,004 ms, shown as 01:02:03.004. Hours are not wrapped at 24.
std::string FormatTime(int64_t hundredNs) {
    const int64_t ms = hundredNs / 10000;
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Units are powers of 1024 despite the short names: 1536 bytes print as "1.5 KB".
std::string FormatSize(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof(text), "%.1f MB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof(text), "%.1f KB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof(text), "%.0f bytes", bytes);
    }
    return text;
}

// One track to be: where it comes from and what it is.
struct Track {
    // An index into Run's `inputs`, which is also the input number printed in messages; `stream`
    // is FFmpeg's index within that input.
    size_t input = 0;
    int stream = 0;
    StreamPlan plan;
    // Zero until the track is offered to the sink; numbering starts at 1.
    DWORD id = 0;
    int64_t firstTime = 0;           // of its first packet, 100-ns units (raw streams: 0)
    CStreamSource* source = nullptr; // owned by the session once added
};

// Draws one status line on stderr and redraws it in place. Tick is called for each event the sink
// sends and limits itself, so callers need no timer. It only borrows the inputs and the run state,
// which must outlive it.
class CProgress {
public:
    CProgress(bool enabled, const std::vector<std::unique_ptr<CInput>>* inputs, RunState* run)
        : m_enabled(enabled), m_inputs(inputs), m_run(run), m_start(Clock::now()) {}

    void Tick(bool force = false) {
        if (!m_enabled) {
            return;
        }
        const auto now = Clock::now();
        // At most five redraws a second. m_last starts at the clock's epoch, so the first Tick
        // normally draws at once.
        if (!force && now - m_last < std::chrono::milliseconds(200)) {
            return;
        }
        m_last = now;
        int64_t bytes = 0;
        int64_t size = 0;
        int64_t duration = 0;
        // The inputs are muxed side by side, so their bytes add up, but the length of the result
        // is that of the longest one.
        for (const auto& input : *m_inputs) {
            bytes += input->BytesRead();
            size += input->Size();
            duration = std::max(duration, input->Duration());
        }
        double fraction = 0;
        if (duration > 0) {
            // Time is the preferred measure: 30 s reached of 120 s is 25%. Bytes read serve only
            // when no input knows its duration, and without either the bar stays at zero.
            fraction = static_cast<double>(m_run->furthestTime) / static_cast<double>(duration);
        } else if (size > 0) {
            fraction = static_cast<double>(bytes) / static_cast<double>(size);
        }
        // The limits keep `filled` within the bar's width when the time reached goes past the
        // duration the input declared.
        fraction = std::min(std::max(fraction, 0.0), 1.0);
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        const double rate = elapsed > 0 ? static_cast<double>(bytes) / elapsed / 1e6 : 0;
        // Assumes the speed so far continues: 10 s for the first 25% leaves 10 * 0.75 / 0.25 = 30
        // s. Below 0.1% the division would give wild figures, so 0 is shown.
        const double eta = fraction > 0.001 ? elapsed * (1 - fraction) / fraction : 0;
        const int width = 30;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        // The carriage return moves back to the start of the line, and the fixed field widths let
        // the new text cover the old.
        std::fprintf(stderr, "\r[%s] %5.1f%% %7.1f MB/s  %5.1fs elapsed  ETA %5.1fs ", bar.c_str(),
                     fraction * 100, rate, elapsed, eta);
        m_drawn = true;
    }
    // Ends the status line so that the next message starts on a line of its own. If nothing was
    // drawn, no stray newline is written.
    void Finish() {
        if (m_drawn) {
            Tick(true);
            std::fputc('\n', stderr);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    bool m_enabled;
    const std::vector<std::unique_ptr<CInput>>* m_inputs;
    RunState* m_run;
    Clock::time_point m_start;
    Clock::time_point m_last{};
    bool m_drawn = false;
};

// What the file lacks of its inputs: the packets left out and the inputs that ended early.
// True when there was anything to say.
bool ReportWarnings(const RunState& run, const std::vector<std::unique_ptr<CInput>>& inputs) {
    bool warned = false;
    if (run.leftOut > 0) {
        const LeftOutPacket& first = run.firstLeftOut;
        size_t number = 0;
        while (number < inputs.size() && inputs[number].get() != first.input) {
            ++number;
        }
        std::fprintf(stderr,
                     "mkvmux: %zu packet%s left out; the first: input %zu (%s), stream %d at %s, "
                     "%s\n",
                     run.leftOut, run.leftOut == 1 ? "" : "s", number,
                     first.input != nullptr ? first.input->Path().c_str() : "?", first.stream,
                     FormatTime(first.time).c_str(), first.reason.c_str());
        warned = true;
    }
    // Reading that an interrupt cut short is not damage.
    for (size_t i = 0; i < inputs.size() && !run.interrupted; ++i) {
        const std::string damage = inputs[i]->Damage();
        if (!damage.empty()) {
            std::fprintf(stderr,
                         "mkvmux: input %zu (%s) could not be read to its end (%s); its "
                         "streams end where reading stopped\n",
                         i, inputs[i]->Path().c_str(), damage.c_str());
            warned = true;
        }
    }
    return warned;
}

// One run of mkvmux, in its stages: the inputs planned (every stream's track, the file's
// title, chapters, attachments and tags), the sink module loaded, the output opened, the
// streams added to the sink, the session played, and what was written reported. Each stage
// gives kContinue or the exit code the run ends with.
class CRemux {
public:
    explicit CRemux(const Options& options)
        : m_options(options), m_started(std::chrono::steady_clock::now()),
          m_webm(options.webm || EndsWith(options.output, ".webm")), m_cleanup{options.output,
                                                                               m_keepOutput,
                                                                               m_output} {
        m_run.fallbackRate = options.fps;
    }

    int Run() {
        for (int (CRemux::*stage)() :
             {&CRemux::CheckOutput, &CRemux::PlanInputs, &CRemux::PlanSegment, &CRemux::LoadModule,
              &CRemux::OpenOutput, &CRemux::AddStreams, &CRemux::Play}) {
            const int result = (this->*stage)();
            if (result != kContinue) {
                return result;
            }
        }
        return Report();
    }

private:
    static constexpr int kContinue = -1;

    int CheckOutput() {
        // Writing over an input would delete it before it is read.
        struct stat outputInfo {};
        if (stat(m_options.output.c_str(), &outputInfo) == 0) {
            for (const std::string& path : m_options.inputs) {
                struct stat inputInfo {};
                if (stat(path.c_str(), &inputInfo) == 0 && inputInfo.st_dev == outputInfo.st_dev &&
                    inputInfo.st_ino == outputInfo.st_ino) {
                    std::fprintf(stderr, "mkvmux: the output %s is one of the inputs\n",
                                 m_options.output.c_str());
                    return kExitUsage;
                }
            }
        }

        return kContinue;
    }

    // The inputs and what each of their streams becomes, all before anything is written.
    int PlanInputs() {
        for (size_t i = 0; i < m_options.inputs.size(); ++i) {
            auto input = std::make_unique<CInput>();
            std::string error;
            if (!input->Open(m_options.inputs[i], &error, &m_run.interrupted)) {
                std::fprintf(stderr, "mkvmux: cannot read %s: %s\n", m_options.inputs[i].c_str(),
                             error.c_str());
                return kExitFailure;
            }
            AVFormatContext* context = input->Context();
            bool onlySparse = true;
            for (unsigned s = 0; s < context->nb_streams; ++s) {
                const AVStream* stream = context->streams[s];
                const AVMediaType kind = stream->codecpar->codec_type;
                // Attachments and cover art become attachments of the file (below); data
                // streams, and pictures that are neither, are not tracks.
                if (IsAttachmentStream(context, s)) {
                    continue;
                }
                const bool coverArt = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
                if (coverArt || (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO &&
                                 kind != AVMEDIA_TYPE_SUBTITLE)) {
                    if (m_options.verbose) {
                        std::fprintf(
                            stderr, "mkvmux: input %zu (%s), stream %u: not a track (%s)\n", i,
                            m_options.inputs[i].c_str(), s,
                            coverArt                         ? "cover art"
                            : av_get_media_type_string(kind) ? av_get_media_type_string(kind)
                                                             : "data");
                    }
                    continue;
                }
                Track track;
                track.input = i;
                track.stream = static_cast<int>(s);
                track.plan = PlanStream(stream, context->iformat->name);
                std::string problem = track.plan.problem;
                if (problem.empty() && m_webm && !track.plan.webm) {
                    problem = "WebM cannot carry " + track.plan.codec;
                }
                if (!problem.empty()) {
                    std::fprintf(stderr, "mkvmux: input %zu (%s), stream %u (%s): %s%s\n", i,
                                 m_options.inputs[i].c_str(), s, track.plan.codec.c_str(),
                                 problem.c_str(), m_options.skipUnsupported ? "; left out" : "");
                    m_refused = true;
                    continue;
                }
                if (track.plan.kind != StreamKind::Subtitle) {
                    onlySparse = false;
                }
                input->Use(track.stream, track.plan.form == PacketForm::LengthPrefixed &&
                                             track.plan.lengthSize == 4);
                m_tracks.push_back(std::move(track));
            }
            input->SetOnlySparse(onlySparse);
            // The input starts at 0: its earliest video or audio packet does (as FFmpeg's
            // own remuxing shifts it). Raw elementary streams are timed from 0 by mkvmux itself.
            int64_t offset = INT64_MAX;
            for (Track& track : m_tracks) {
                int64_t first = 0;
                if (track.input == i && track.plan.kind != StreamKind::Subtitle &&
                    !track.plan.rawTiming && input->FirstTime(track.stream, &first)) {
                    track.firstTime = first;
                    offset = std::min(offset, first);
                }
            }
            input->SetStartOffset(offset == INT64_MAX ? 0 : offset);
            CollectFromInput(context, input->StartOffset(), m_options.inputs[i], &m_segment);
            m_inputs.push_back(std::move(input));
        }
        return kContinue;
    }

    int PlanSegment() {
        // The command line's own: its title and chapters in place of the inputs', its files
        // beside theirs.
        if (m_options.hasTitle) {
            m_segment.title = m_options.title;
            m_segment.hasTitle = true;
        }
        if (!m_options.chapters.empty()) {
            m_segment.chapters = m_options.chapters;
            for (size_t c = 0; c < m_segment.chapters.size(); ++c) {
                if (m_segment.chapters[c].title.empty()) {
                    char name[32];
                    std::snprintf(name, sizeof(name), "Chapter %02zu", c + 1);
                    m_segment.chapters[c].title = name;
                }
            }
        }
        for (const std::string& path : m_options.attachments) {
            SegmentAttachment attachment;
            std::string error;
            if (!ReadAttachmentFile(path, &attachment, &error)) {
                std::fprintf(stderr, "mkvmux: --attach %s: the file %s\n", path.c_str(),
                             error.c_str());
                return kExitFailure;
            }
            m_segment.attachments.push_back(std::move(attachment));
        }
        if (m_webm && !m_segment.attachments.empty()) {
            for (const SegmentAttachment& attachment : m_segment.attachments) {
                std::fprintf(stderr, "mkvmux: %s (%s): WebM cannot carry attachments%s\n",
                             attachment.fileName.c_str(), attachment.origin.c_str(),
                             m_options.skipUnsupported ? "; left out" : "");
            }
            m_segment.attachments.clear();
            m_refused = true;
        }
        {
            std::vector<StreamPlan*> plans;
            for (Track& track : m_tracks) {
                plans.push_back(&track.plan);
            }
            SettleDefaultTracks(plans);
        }
        if (m_refused && !m_options.skipUnsupported) {
            std::fprintf(stderr,
                         "mkvmux: nothing written (--skip-unsupported leaves such streams out)\n");
            return kExitFailure;
        }
        if (m_tracks.empty()) {
            std::fprintf(stderr, "mkvmux: no stream to write\n");
            return kExitFailure;
        }

        return kContinue;
    }

    int LoadModule() {
        m_platform = std::make_unique<zrhost::CPlatformScope>();
        if (FAILED(m_platform->Result())) {
            std::fprintf(stderr, "mkvmux: MFStartup failed: %s\n",
                         DescribeHResult(m_platform->Result()).c_str());
            return kExitFailure;
        }
        {
            std::string error;
            const std::string path =
                m_options.module.empty() ? DefaultModulePath() : m_options.module;
            if (!m_module.Load(path, &error)) {
                std::fprintf(stderr, "mkvmux: cannot load the sink module %s: %s\n", path.c_str(),
                             error.c_str());
                return kExitFailure;
            }
        }

        return kContinue;
    }

    int OpenOutput() {
        // Standard output, a FIFO or a device cannot seek: the sink writes the live form there.
        m_live = IsLiveOutput(m_options.output);
        ComPtr<IMFByteStream> file;
        HRESULT hr = S_OK;
        if (m_live) {
            hr = OpenLiveOutput(m_options.output, file.Put());
        } else {
            // File names are bytes on Linux; the stand-in turns the UTF-16 name back into UTF-8.
            const std::basic_string<WCHAR> widePath = Utf8ToUtf16(m_options.output);
            hr = MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST,
                              MF_FILEFLAGS_NONE, widePath.c_str(), file.Put());
        }
        // The file is written on a thread of its own while the sink muxes what follows (on
        // one processor, by the sink's own calls, in large writes all the same).
        if (SUCCEEDED(hr)) {
            hr = CQueuedOutput::Create(file.Get(), kOutputQueueBytes, &m_queued,
                                       !m_oneProcessor || m_live);
            m_output = ComPtr<IMFByteStream>::Attach(m_queued);
            file.Reset();
        }
        if (FAILED(hr)) {
            std::fprintf(stderr, "mkvmux: cannot create %s: %s\n", m_options.output.c_str(),
                         DescribeHResult(hr).c_str());
            return kExitFailure;
        }
        // What went to a pipe cannot be taken back, and a FIFO or a device is not ours to delete.
        m_keepOutput = m_live;
        return kContinue;
    }

    int AddStreams() {
        m_session =
            std::make_unique<zrhost::CHostSession>([this](IMFByteStream* stream, IUnknown** sink) {
                return m_module.MakeSink(stream, sink);
            });
        m_session->SetKeepEvents(false);
        m_session->SetKeepDeliveryResults(false);
        HRESULT hr = m_session->CreateSink(m_output.Get());
        if (FAILED(hr)) {
            std::fprintf(stderr, "mkvmux: the sink could not be made: %s\n",
                         DescribeHResult(hr).c_str());
            return kExitFailure;
        }

        // One stream sink per track, typed at once, so that a refusal names its stream.
        DWORD nextId = 1;
        for (Track& track : m_tracks) {
            track.id = nextId++;
            CInput* input = m_inputs[track.input].get();
            ComPtr<IMFMediaType> type = track.plan.type;
            auto source = std::make_unique<CStreamSource>(input, track.stream, track.plan, &m_run);
            track.source = source.get();
            hr = m_session->AddStream(track.id, type.Get(), std::move(source));
            if (SUCCEEDED(hr)) {
                hr = m_session->SetType(track.id);
                if (FAILED(hr)) {
                    m_session->RemoveStream(track.id);
                }
            }
            if (FAILED(hr)) {
                std::fprintf(
                    stderr, "mkvmux: input %zu (%s), stream %d (%s): refused by the sink: %s%s\n",
                    track.input, input->Path().c_str(), track.stream, track.plan.codec.c_str(),
                    DescribeHResult(hr).c_str(), m_options.skipUnsupported ? "; left out" : "");
                input->Drop(track.stream); // its packets would pile up unread
                m_refused = true;
                continue;
            }
            m_kept.push_back(std::move(track));
        }
        // The first sample to go is one of the video or audio stream that starts earliest.
        int64_t earliest = INT64_MAX;
        for (const Track& track : m_kept) {
            if (track.plan.kind == StreamKind::Subtitle) {
                continue;
            }
            const int64_t start = track.firstTime - m_inputs[track.input]->StartOffset();
            if (start < earliest) {
                earliest = start;
                m_run.firstSource = track.source;
            }
        }
        if (m_run.firstSource == nullptr) {
            m_run.delivered = true; // subtitles only
        }
        if (m_refused && !m_options.skipUnsupported) {
            m_session->Shutdown();
            std::fprintf(stderr,
                         "mkvmux: nothing written (--skip-unsupported leaves such streams out)\n");
            return kExitFailure;
        }
        if (m_kept.empty()) {
            m_session->Shutdown();
            std::fprintf(stderr, "mkvmux: no stream to write\n");
            return kExitFailure;
        }
        // The title, chapters, attachments and tags, all known before the first cluster. What
        // the sink refuses of them is left out and reported, as a refused packet is.
        {
            ComPtr<IZRMFMkvSegment> about;
            hr = m_session->Sink()->QueryInterface(IID_IZRMFMkvSegment, about.PutVoid());
            std::string what = "the sink's IZRMFMkvSegment";
            if (SUCCEEDED(hr)) {
                hr = TellSink(about.Get(), m_segment, &m_segmentRefusals, &what);
            }
            if (FAILED(hr)) {
                m_session->Shutdown();
                std::fprintf(stderr, "mkvmux: %s: %s\n", what.c_str(), DescribeHResult(hr).c_str());
                return kExitFailure;
            }
        }

        return kContinue;
    }

    int Play() {
        g_run = &m_run;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        const bool progressShown = !m_options.quiet && !m_options.verbose && isatty(STDERR_FILENO);
        CProgress progress(progressShown, &m_inputs, &m_run);
        const auto eventStart = std::chrono::steady_clock::now();
        std::map<DWORD, const CStreamSource*> sourceOf;
        for (const Track& track : m_kept) {
            sourceOf[track.id] = track.source;
        }
        LeaveOutRefusedSamples(m_session.get(), &m_run, std::move(sourceOf),
                               [this] { return m_queued->Result(); });
        m_session->SetEventObserver([&](const zrhost::EventRecord& event) {
            if (m_options.verbose) {
                const double at =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - eventStart)
                        .count();
                std::fprintf(stderr, "[%9.3f s] stream %u: %s (0x%08X)\n", at,
                             static_cast<unsigned>(event.streamId),
                             zrhost::EventName(event.type).c_str(),
                             static_cast<unsigned>(event.status));
            } else {
                progress.Tick();
            }
        });

        for (auto& input : m_inputs) {
            if (!m_oneProcessor || input->Streamed()) {
                input->StartReading();
            }
        }
        HRESULT hr = m_session->AttachClock();
        if (SUCCEEDED(hr)) {
            hr = m_session->StartClock(0);
        }
        HRESULT delivered = S_OK;
        if (SUCCEEDED(hr)) {
            delivered = m_session->RunToEnd();
            if (delivered == S_FALSE) {
                delivered = E_ABORT; // the sink stopped asking for samples before the end
            }
        }
        if (SUCCEEDED(hr)) {
            hr = m_session->StopClock();
        }
        // What the stop left queued is taken without answering: an MEError there still counts.
        if (SUCCEEDED(hr) && SUCCEEDED(delivered)) {
            m_session->SetAnswerRequests(false);
            delivered = m_session->Pump();
        }
        if (SUCCEEDED(hr)) {
            hr = m_session->Finalize();
        }
        m_session->Shutdown();
        m_session->SetEventObserver(nullptr); // the progress line goes with this stage
        progress.Finish();
        if (FAILED(hr)) {
            std::fprintf(stderr, "mkvmux: the session failed: %s\n", DescribeHResult(hr).c_str());
            return kExitFailure;
        }
        if (FAILED(delivered)) {
            std::fprintf(stderr, "mkvmux: delivering the samples failed: %s\n",
                         DescribeHResult(delivered).c_str());
            return kExitFailure;
        }
        if (m_run.leftOut > 0 && m_run.accepted == 0) {
            std::fprintf(stderr,
                         "mkvmux: nothing written: every packet was left out (the first: %s)\n",
                         m_run.firstLeftOut.reason.c_str());
            return kExitFailure;
        }
        // A write that failed after the sink's last call is still a failed file.
        const HRESULT written = m_queued->Result();
        if (FAILED(written)) {
            std::fprintf(stderr, "mkvmux: writing %s failed: %s\n",
                         m_options.output == "-" ? "standard output" : m_options.output.c_str(),
                         DescribeHResult(written).c_str());
            return kExitFailure;
        }
        return kContinue;
    }

    int Report() {
        m_keepOutput = true;
        int64_t duration = 0;
        for (const Track& track : m_kept) {
            duration = std::max(duration, track.source->EndTime());
        }
        m_session.reset();
        // A live output cannot be measured afterwards: it counts what it wrote.
        QWORD bytes = 0;
        if (m_live) {
            m_output->GetCurrentPosition(&bytes);
        }
        const HRESULT closed = m_output->Close();
        m_output.Reset();
        if (FAILED(closed)) {
            m_keepOutput = m_live;
            std::fprintf(stderr, "mkvmux: writing %s failed: %s\n",
                         m_options.output == "-" ? "standard output" : m_options.output.c_str(),
                         DescribeHResult(closed).c_str());
            return kExitFailure;
        }
        struct stat info {};
        if (!m_live && stat(m_options.output.c_str(), &info) == 0) {
            bytes = static_cast<QWORD>(info.st_size);
        }
        const double size = static_cast<double>(bytes);
        const double taken =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        bool warned = ReportWarnings(m_run, m_inputs);
        for (const std::string& refusal : m_segmentRefusals) {
            std::fprintf(stderr, "mkvmux: %s; left out\n", refusal.c_str());
            warned = true;
        }
        if (!m_options.quiet) {
            std::fprintf(stderr, "mkvmux: %s%s: %zu track%s, %s, %s, in %.2f s\n",
                         m_run.interrupted ? "interrupted; finalized " : "wrote ",
                         m_options.output == "-" ? "standard output" : m_options.output.c_str(),
                         m_kept.size(), m_kept.size() == 1 ? "" : "s", FormatTime(duration).c_str(),
                         FormatSize(size).c_str(), taken);
        }
        return m_run.interrupted ? kExitInterrupted : warned ? kExitWarnings : kExitOk;
    }

    // What went wrong after the output was made removes it, unless it is kept: a pipe's
    // bytes cannot be taken back, and a FIFO or a device is not ours to delete.
    struct Cleanup {
        const std::string& path;
        bool& keep;
        ComPtr<IMFByteStream>& stream;
        ~Cleanup() {
            if (stream) {
                stream->Close();
                stream.Reset();
            }
            if (!keep) {
                std::remove(path.c_str());
            }
        }
    };

    // In the order they go, backwards: the session before the output it writes to, the
    // output (closed, or removed) before the module and the platform.
    const Options& m_options;
    const std::chrono::steady_clock::time_point m_started;
    const bool m_webm;
    RunState m_run;
    std::vector<std::unique_ptr<CInput>> m_inputs;
    std::vector<Track> m_tracks;
    Segment m_segment;
    bool m_refused = false;
    std::unique_ptr<zrhost::CPlatformScope> m_platform;
    CSinkModule m_module;
    bool m_live = false;
    ComPtr<IMFByteStream> m_output;
    CQueuedOutput* m_queued = nullptr; // m_output
    const bool m_oneProcessor = OnOneProcessor();
    bool m_keepOutput = true; // until the output is made
    Cleanup m_cleanup;
    std::unique_ptr<zrhost::CHostSession> m_session;
    std::vector<Track> m_kept;
    std::vector<std::string> m_segmentRefusals;
};

int Run(const Options& options) {
    CRemux remux(options);
    return remux.Run();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool done = false;
    const int parsed = ParseOptions(argc, argv, &options, &done);
    // `done` covers help and version, whose exit code is 0 and would otherwise look like
    // permission to go on.
    if (done || parsed != 0) {
        return parsed;
    }
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
    // One heap for every thread: the reader's packets reuse what the stream probing and the
    // sink have freed instead of growing an arena of their own.
    mallopt(M_ARENA_MAX, 1);
    return Run(options);
}
