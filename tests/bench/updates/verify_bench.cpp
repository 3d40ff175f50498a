// Package verification as the update service does it (bytes in memory; and read from a file, as
// the command-line tool must), against `minisign -V` on the same file, for both signature kinds.
#include "base/base64.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"
#include "updates/asset_policy.h"
#include "updates/fetch.h"
#include "updates/updater.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Measures how fast one 256 MiB package is verified in three ways: from bytes already in memory,
// from a file read into a fresh buffer on each iteration, and by a minisign process given the same
// file. A shared fixture, built on first use, supplies the package, a key pair and two signatures,
// so the three ways work on identical input. Each benchmark touches it before its timing loop,
// which keeps key generation and signing out of the result. Argument 0 picks the prehashed
// signature and 1 the legacy one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zorv::updates;
using zorv::testing::read_file;

// Must stay a multiple of 8, because the fixture fills the buffer in whole 8-byte words: 256 << 20
// is 268435456 bytes, or 33554432 words.
constexpr std::size_t package_size = 256u << 20;
constexpr char const* file_name = "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz";

// Runs the program directly and blocks until it ends, so that a timed run counts the program
// alone: no shell, no polling.
int run(std::vector<std::string> arguments)
{
    // The pointers refer into the strings of arguments, which is taken by value and so stays alive
    // and writable until the child has ended.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Stays -1 if the child cannot be started, so a comparison with 0 catches that too. Otherwise
    // it is the raw wait status, not the exit code.
    int status = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// One package, its two signatures and the key, made once for the whole run.
struct Fixture {
    zorv::testing::TempDir dir { "verify-bench" };
    fs::path package;
    Bytes bytes;
    std::string prehashed;
    std::string legacy;
    std::string config_key;

    static Fixture& get()
    {
        static Fixture fixture;
        return fixture;
    }

private:
    Fixture()
    {
        package = dir / file_name;
        bytes.resize(package_size);
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            auto const value = random();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        zorv::testing::write_file(package, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        auto const pub = (dir / "minisign.pub").string();
        auto const key = (dir / "minisign.key").string();
        // The key pair must exist before the two signing runs. -W leaves the secret key without a
        // password, so nothing waits at a prompt.
        run({ ZORV_MINISIGN_PROGRAM, "-G", "-W", "-p", pub, "-s", key });
        run({ ZORV_MINISIGN_PROGRAM, "-S", "-W", "-s", key, "-m", package.string(), "-x", (dir / "prehashed.minisig").string() });
        run({ ZORV_MINISIGN_PROGRAM, "-S", "-l", "-W", "-s", key, "-m", package.string(), "-x", (dir / "legacy.minisig").string() });
        prehashed = read_file(dir / "prehashed.minisig");
        legacy = read_file(dir / "legacy.minisig");
        auto const file = read_file(pub);
        // The setting holds the whole public key file in base64, its comment line included, not
        // the key line alone.
        config_key = zorv::base64_encode(std::span(reinterpret_cast<unsigned char const*>(file.data()), file.size()));
    }
};

Updater updater()
{
    nlohmann::json const section = { { "allowDowngrades", false }, { "endpoints", { "https://updates.zorv.example/updates/preview/latest.json" } },
        { "pubkey", Fixture::get().config_key }, { "requireSignedVersion", true } };
    return std::move(Updater::create(section, "darwin-aarch64", "0.6.0")).value();
}

Update update(std::string const& signature)
{
    return { .version = "1.4.0", .platform = "darwin-aarch64", .url = {}, .signature = signature, .notes = {}, .pub_date = {} };
}

std::string const& signature_of(bool legacy) { return legacy ? Fixture::get().legacy : Fixture::get().prehashed; }

void BM_VerifyInMemory(benchmark::State& state)
{
    bool const legacy = state.range(0) != 0;
    auto const checker = updater();
    auto const offered = update(signature_of(legacy));
    for (auto _ : state) {
        if (!checker.verify(Fixture::get().bytes, offered).ok())
            state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
    state.SetLabel(legacy ? "legacy" : "prehashed");
}

void BM_ReadFileAndVerify(benchmark::State& state)
{
    bool const legacy = state.range(0) != 0;
    auto const checker = updater();
    auto const offered = update(signature_of(legacy));
    for (auto _ : state) {
        // Left uninitialised, since zeroing 256 MiB on each iteration would add to the measured
        // time.
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(package_size);
        int const fd = ::open(Fixture::get().package.c_str(), O_RDONLY);
        std::size_t done = 0;
        // A read may return less than asked, so the next one continues at done. If the file did
        // not open, the loop is skipped and done stays 0, which the size check below reports as an
        // error.
        while (fd >= 0 && done < package_size) {
            auto const got = ::read(fd, buffer.get() + done, package_size - done);
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        if (fd >= 0)
            ::close(fd);
        // The size is checked first, so a partly filled buffer is never verified.
        if (done != package_size || !checker.verify(std::span<std::uint8_t const>(buffer.get(), package_size), offered).ok())
            state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
    state.SetLabel(legacy ? "legacy" : "prehashed");
}

void BM_MinisignCli(benchmark::State& state)
{
    bool const legacy = state.range(0) != 0;
    auto const& f = Fixture::get();
    auto const signature = (f.dir / (legacy ? "legacy.minisig" : "prehashed.minisig")).string();
    for (auto _ : state) {
        if (run({ ZORV_MINISIGN_PROGRAM, "-V", "-q", "-p", (f.dir / "minisign.pub").string(), "-x", signature, "-m", f.package.string() }) != 0)
            state.SkipWithError("minisign -V failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
    state.SetLabel(legacy ? "legacy" : "prehashed");
}

BENCHMARK(BM_VerifyInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileAndVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time matters most here: the work happens in a child process, which this process's own CPU
// time does not count.
BENCHMARK(BM_MinisignCli)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
