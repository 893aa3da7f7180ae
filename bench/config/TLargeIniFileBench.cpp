// Lookup cost on a description file at the reader's capacity (50,000 lines):
// the indexed ReadString against the plain first-match scan it replaces.
#include "Notifier.h"
#include "TLargeIniFile.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// 2,000 sections of 24 lines each, like a large flash.ini (sequence keys).
const TLargeIniFile &File()
{
    // Static like the file, so the notifier passed to FromText exists for the whole run.
    static RecordingNotifier notifier;
    static const TLargeIniFile file = [] {
        std::string text;
        int lines = 0;
        // Each section takes one header and up to 24 key lines, 25 in all, so the loop ends after
        // 2,000 sections at exactly 50,000 lines.
        for (int s = 0; lines < 50000; ++s) {
            text += "[Device" + std::to_string(s) + "]\n";
            ++lines;
            for (int k = 0; k < 24 && lines < 50000; ++k, ++lines)
                text += "16Program" + std::to_string(k) + "A=$" + std::to_string(s * 100 + k) + "\n";
        }
        return TLargeIniFile::FromText(text, notifier);
    }();
    return file;
}

struct Query {
    std::string section, key;
};

std::vector<Query> Queries()
{
    // A fixed seed gives the same 1,024 lookups on every run, so the indexed and scan benchmarks
    // see the same queries.
    std::mt19937 rng(1);
    std::vector<Query> q;
    for (int i = 0; i < 1024; ++i)
        q.push_back({"Device" + std::to_string(rng() % 2000), "16Program" + std::to_string(rng() % 26) + "A"});
    return q;
}

void BM_IndexedLookup(benchmark::State &state)
{
    const TLargeIniFile &f = File();
    const auto q = Queries();
    std::size_t i = 0;
    for (auto _ : state) {
        // Masking with 1023 cycles through the 1,024 queries without a bounds check.
        const Query &c = q[i++ & 1023];
        benchmark::DoNotOptimize(f.ReadString(c.section, c.key, ""));
    }
}
BENCHMARK(BM_IndexedLookup);

void BM_ScanLookup(benchmark::State &state)
{
    const TLargeIniFile &f = File();
    const auto q = Queries();
    std::size_t i = 0;
    for (auto _ : state) {
        const Query &c = q[i++ & 1023];
        benchmark::DoNotOptimize(f.ReadStringByScan(c.section, c.key, ""));
    }
}
BENCHMARK(BM_ScanLookup);

// Few large sections (10 of 5,000 lines): the scan walks thousands of lines per lookup.
const TLargeIniFile &WideFile()
{
    static RecordingNotifier notifier;
    static const TLargeIniFile file = [] {
        std::string text;
        for (int s = 0; s < 10; ++s) {
            text += "[Chip" + std::to_string(s) + "]\n";
            // 4,999 keys plus the header make 5,000 lines per section and 50,000 in the file.
            for (int k = 0; k < 4999; ++k)
                text += "Sim" + std::to_string(k) + "=R:$" + std::to_string(k) + ":32:0:M\n";
        }
        return TLargeIniFile::FromText(text, notifier);
    }();
    return file;
}

template <bool Indexed>
void BM_WideLookup(benchmark::State &state)
{
    const TLargeIniFile &f = WideFile();
    std::mt19937 rng(2);
    std::vector<Query> q;
    for (int i = 0; i < 1024; ++i)
        q.push_back({"Chip" + std::to_string(rng() % 10), "Sim" + std::to_string(rng() % 5000)});
    std::size_t i = 0;
    for (auto _ : state) {
        const Query &c = q[i++ & 1023];
        // Indexed is a template constant, so each instantiation measures only one reader.
        if (Indexed)
            benchmark::DoNotOptimize(f.ReadString(c.section, c.key, ""));
        else
            benchmark::DoNotOptimize(f.ReadStringByScan(c.section, c.key, ""));
    }
}
// Name gives the two instantiations report labels that pair with the other lookup benchmarks.
BENCHMARK(BM_WideLookup<true>)->Name("BM_IndexedLookup_10Sections");
BENCHMARK(BM_WideLookup<false>)->Name("BM_ScanLookup_10Sections");

// One section of 50,000 lines, lookups of keys spread over it and of absent keys:
// the plain scan's worst case.
const TLargeIniFile &OneSectionFile()
{
    static RecordingNotifier notifier;
    static const TLargeIniFile file = [] {
        std::string text = "[All]\n";
        // The header plus 49,999 keys again make 50,000 lines, with keys Key0 to Key49998.
        for (int k = 0; k < 49999; ++k)
            text += "Key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
        return TLargeIniFile::FromText(text, notifier);
    }();
    return file;
}

template <bool Indexed>
void BM_OneSectionLookup(benchmark::State &state)
{
    const TLargeIniFile &f = OneSectionFile();
    std::mt19937 rng(3);
    std::vector<std::string> keys;
    for (int i = 0; i < 1024; ++i)
        keys.push_back("Key" + std::to_string(rng() % 60000)); // about one in six is absent
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &k = keys[i++ & 1023];
        if (Indexed)
            benchmark::DoNotOptimize(f.ReadString("All", k, ""));
        else
            benchmark::DoNotOptimize(f.ReadStringByScan("All", k, ""));
    }
}
BENCHMARK(BM_OneSectionLookup<true>)->Name("BM_IndexedLookup_OneSection");
BENCHMARK(BM_OneSectionLookup<false>)->Name("BM_ScanLookup_OneSection");

void BM_Parse50000Lines(benchmark::State &state)
{
    // The text is built once outside the timed loop, so each iteration measures only FromText and
    // LineCount; 2,000 sections of 25 lines give 50,000 lines.
    std::string text;
    for (int s = 0; s < 2000; ++s) {
        text += "[Device" + std::to_string(s) + "]\n";
        for (int k = 0; k < 24; ++k)
            text += "16Program" + std::to_string(k) + "A=$" + std::to_string(k) + "\n";
    }
    RecordingNotifier n;
    for (auto _ : state)
        benchmark::DoNotOptimize(TLargeIniFile::FromText(text, n).LineCount());
}
BENCHMARK(BM_Parse50000Lines)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
