/*
 * Writes a large ILDA file once per process and times loading it whole into a frame list. Heap use
 * is sampled before and after each load, so the report shows how much memory the loaded list keeps
 * as well as the read speed.
 */
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/IldaRT.h"

namespace {

using bench::WorkDir;


// Writes v as two big-endian bytes. Negative values pass through uint16_t as two's complement, so
// -1000 becomes 0xFC 0x18.
void PutBe16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// About 100 MB of ILDA sections of 600 points, cycling through the formats 0, 4 and 5, each frame a
// figure with a blanked move every 50 points.
const std::string& IldaFile() {
    // The static lambda builds the file only on first use, and later calls return the same path.
    static const std::string name = [] {
        const std::string path = WorkDir() + "/bench.ild";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        constexpr int64_t Target = 100LL << 20;
        constexpr int Points = 600;
        const uint8_t formats[] = {0, 4, 5};
        std::vector<uint8_t> section;
        int64_t written = 0;
        // Whole sections are written until at least 100 MiB is reached, so the file ends slightly
        // past the target.
        for (int frame = 0; written < Target; ++frame) {
            const uint8_t format = formats[frame % 3];
            section.clear();
            // The 32-byte section header holds "ILDA", three zero bytes and the format, then 16
            // spaces, the point count, the frame number, a zero word and two zero bytes.
            const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, format};
            section.insert(section.end(), head, head + 8);
            section.insert(section.end(), 16, ' ');
            PutBe16(section, Points);
            PutBe16(section, frame & 0xFFFF);
            PutBe16(section, 0);
            section.push_back(0);
            section.push_back(0);
            for (int i = 0; i < Points; ++i) {
                const double a = (i + frame) * 0.0105;
                PutBe16(section, static_cast<int>(30000 * std::cos(a)));
                PutBe16(section, static_cast<int>(30000 * std::sin(3 * a)));
                // Only formats 0 and 4 carry a Z word. Format 5 points are 2D.
                if (format != 5)
                    PutBe16(section, (i * 7) % 2000 - 1000);
                // Following the ILDA status byte, 0x40 blanks every 50th point and 0x80 marks the
                // last point of the section.
                const uint8_t status = (i % 50 == 0 ? 0x40 : 0) | (i == Points - 1 ? 0x80 : 0);
                section.push_back(status);
                // Format 0 takes one colour index byte. Formats 4 and 5 take three colour bytes,
                // so a point is 8, 10 or 8 bytes and a section 4832, 6032 or 4832 bytes.
                if (format == 0) {
                    section.push_back(static_cast<uint8_t>(i % 64));
                } else {
                    section.push_back(static_cast<uint8_t>(i));
                    section.push_back(static_cast<uint8_t>(frame));
                    section.push_back(255);
                }
            }
            out.write(reinterpret_cast<const char*>(section.data()), static_cast<std::streamsize>(section.size()));
            written += static_cast<int64_t>(section.size());
        }
        // The closing header has a point count of zero, which ends the file.
        const uint8_t end[32] = {'I', 'L', 'D', 'A'};
        out.write(reinterpret_cast<const char*>(end), sizeof end);
        return path;
    }();
    return name;
}

size_t HeapInUse() {
    // Sums the glibc counts of bytes allocated from the heap arena and bytes held in mmapped
    // blocks.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Reading the whole file into a frame list; the counter "list_MB" is the heap the loaded list holds.
void BM_IldaImport100MB(benchmark::State& state) {
    const std::string& file = IldaFile();
    core::InitFrameUnit();
    core::CreateIldaPalettes();
    core::TBoxList list;
    size_t held = 0;
    for (auto _ : state) {
        // The clear and the first heap sample are untimed, so held measures only what this load
        // added.
        state.PauseTiming();
        list.Clear();
        const size_t before = HeapInUse();
        state.ResumeTiming();
        if (!core::LoadIldaFile(file, list, nullptr))
            state.SkipWithError("load failed");
        state.PauseTiming();
        held = HeapInUse() - before;
        state.ResumeTiming();
    }
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(file));
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["frames"] = list.Count();
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["list_MB"] = static_cast<double>(held) / (1 << 20);
}
// Fixed at five iterations because each one reads the whole file.
BENCHMARK(BM_IldaImport100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
