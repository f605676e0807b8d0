// Feeds every file of the folders named on the command line, in name order,
// to the fuzz target linked with it, once, without fuzzing: the normal build's
// check that each kept input still passes. A fault aborts the program. Prints
// how many inputs ran and the slowest one, since an input that hangs the
// parser is a fault of its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
        return 2;
    }

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
        for (const auto& entry : std::filesystem::directory_iterator (argv[i]))
            if (entry.is_regular_file())
                inputs.push_back (entry.path());
    std::sort (inputs.begin(), inputs.end());
    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs in the given folders\n");
        return 1;
    }

    LLVMFuzzerInitialize (&argc, &argv);

    double slowestSeconds = 0.0;
    std::string slowest;
    for (const auto& path : inputs)
    {
        std::ifstream stream (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());

        const auto start = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() > slowestSeconds)
        {
            slowestSeconds = took.count();
            slowest = path.filename().string();
        }
    }

    std::printf ("%zu inputs passed; slowest %s, %.1f ms\n", inputs.size(), slowest.c_str(), 1000.0 * slowestSeconds);
    return 0;
}
