#include "codec/trackuid.h"

#include <atomic>
#include <chrono>
#include <random>
#include <unordered_set>

namespace {

// One generator per thread, seeded from the system's entropy mixed with the time, a
// process-wide counter and the thread's own address, so that threads and processes started
// together still draw different values.
std::mt19937_64& Generator() {
    static std::atomic<uint64_t> s_counter{0};
    thread_local char s_marker = 0;
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        const uint64_t time = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        const uint64_t count = s_counter.fetch_add(1);
        const uint64_t address = reinterpret_cast<uintptr_t>(&s_marker);
        std::seed_seq seed{device(),
                           device(),
                           static_cast<unsigned>(time),
                           static_cast<unsigned>(time >> 32),
                           static_cast<unsigned>(count),
                           static_cast<unsigned>(address),
                           static_cast<unsigned>(address >> 32)};
        return std::mt19937_64(seed);
    }();
    return generator;
}

} // namespace

uint64_t NewTrackUID() {
    uint64_t value = 0;
    while (value == 0) {
        value = Generator()();
    }
    return value;
}

void MakeTrackUIDsUnique(const std::vector<CMkvTrackEntry*>& entries) {
    std::unordered_set<uint64_t> used;
    for (CMkvTrackEntry* entry : entries) {
        if (entry == nullptr) {
            continue;
        }
        uint64_t uid = entry->m_trackUID.m_set ? entry->m_trackUID.m_value : 0;
        while (uid == 0 || used.count(uid) != 0) {
            uid = NewTrackUID();
        }
        entry->m_trackUID.Set(uid);
        used.insert(uid);
    }
}
