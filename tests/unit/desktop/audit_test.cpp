/*
 * Runs Desktop::audit against an in-memory shell and reads back the JSON lines it appends to
 * qa-runtime.jsonl. audit is static and is given just the app and an event name, so the tests
 * first register a Desktop in the app's state; its setting path decides the directory of the log.
 * The tests then open windows, fill the log or limit the file size, and compare the bytes on disk.
 * Failures to write are never reported by audit, so they are judged by what the file holds
 * afterwards.
 */
#include "desktop/audit.h"

#include "desktop/desktop.h"
#include "memory_shell/memory_shell.h"
#include "memory_shell/plugins_memory.h"
#include "system_testing/file_size_limit.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace zorv::desktop {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::TempDir;

// ASSERT_* needs a function returning void, so a failed load is recorded with EXPECT and a default
// Config lets the caller go on.
shell::Config config()
{
    auto loaded = shell::load_config();
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(*loaded) : shell::Config {};
}

shell::Window open_window(shell::App const& app, std::string label, bool visible)
{
    shell::WindowOptions options;
    options.label = std::move(label);
    options.url = "zorv://localhost/index.html";
    options.visible = visible;
    return *app.create_window(std::move(options));
}

// m_temp is declared before m_harness and so is destroyed after it. m_directory stays empty until
// register_desktop is called, and log() is meaningful only from then on.
class Audit : public ::testing::Test {
protected:
    void register_desktop(std::filesystem::path directory)
    {
        m_directory = std::move(directory);
        // Desktop is given the path of its setting file, not a directory; the log is expected
        // beside that file.
        m_harness.app().state().manage(Desktop::create(m_directory / "notifications"));
    }
    std::filesystem::path log() const { return m_directory / "qa-runtime.jsonl"; }

    TempDir m_temp;
    shell::memory::Harness m_harness { config() };
    std::filesystem::path m_directory;
};

TEST_F(Audit, RecordIsOneCompactLineWithSortedKeysAndTheWindowsSnapshot)
{
    auto const& app = m_harness.app();
    // The first event creates the missing directories and the file.
    register_desktop(m_temp.path() / "data" / "com.zorv.desktop");
    auto control = open_window(app, "control", true);
    shell::memory::set_tray_host(app, false);
    Desktop::audit(app, "show_control");

    // A hidden window is still part of the snapshot, with visible false; only destroying it takes
    // it out of the third record.
    auto cabinet = open_window(app, "cabinet", false);
    Desktop::audit(app, "hide_all");
    ASSERT_TRUE(cabinet.destroy().ok());
    Desktop::audit(app, "close_to_tray");

    auto pid = std::to_string(getpid());
    auto lines = lines_of(read_file(log()));
    // The object keys are in alphabetical order, but the windows are not: control comes before
    // cabinet, as they were opened. The pid is that of the test process itself.
    std::vector<std::string> expected = {
        R"({"event":"show_control","pid":)" + pid + R"(,"tray":false,"windows":[{"minimized":false,"visible":true,"window":"control"}]})",
        R"({"event":"hide_all","pid":)" + pid +
            R"(,"tray":false,"windows":[{"minimized":false,"visible":true,"window":"control"},{"minimized":false,"visible":false,"window":"cabinet"}]})",
        R"({"event":"close_to_tray","pid":)" + pid + R"(,"tray":false,"windows":[{"minimized":false,"visible":true,"window":"control"}]})",
    };
    EXPECT_EQ(lines, expected);
    // Checked on the raw bytes, since the list of lines does not show whether the last one was
    // ended.
    EXPECT_EQ(read_file(log()).back(), '\n');
    (void)control;
}

TEST_F(Audit, EventTextIsWrittenAsUtf8WithStandardEscapes)
{
    register_desktop(m_temp.path());
    // The event holds non-ASCII letters, quotes and a line feed. Written unescaped, the line feed
    // would split the record, which the count of one line below rules out.
    Desktop::audit(m_harness.app(), "событие \"x\"\n");
    auto lines = lines_of(read_file(log()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("event":"событие \"x\"\n")"), std::string::npos) << lines[0];
    auto parsed = nlohmann::json::parse(lines[0]);
    // dump with indent -1 and ensure_ascii false gives compact JSON with sorted keys and plain
    // UTF-8. Getting the same text back shows that the record has exactly that form.
    EXPECT_EQ(parsed.dump(-1, ' ', false), lines[0]);
    // No window was opened and no tray icon registered, so the snapshot is an empty array, not a
    // missing key.
    EXPECT_EQ(parsed["windows"], nlohmann::json::array());
    EXPECT_EQ(parsed["tray"], false);
}

TEST_F(Audit, ALogPastTheLimitIsEmptiedBeforeTheNextRecord)
{
    register_desktop(m_temp.path());
    struct Case {
        std::uintmax_t size_before;
        bool emptied;
    };
    // The limit applies to the size before the record is added. A log of exactly 65,536 bytes
    // still gets the record and ends up longer than the limit; one byte more and it is emptied
    // first.
    Case const cases[] = {
        { 0, false },
        { 65'535, false },
        { 65'536, false },
        { 65'537, true },
        { 200'000, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size_before);
        // Each case starts without a log, so size 0 stands for a missing file, not an empty one.
        std::filesystem::remove(log());
        if (c.size_before > 0) {
            // The filler ends with a line feed that is counted in size_before. Without it the next
            // record would first have to start a new line, and the sum of sizes below would be off
            // by one. The temporary stream is closed at the end of the statement, before audit
            // opens the file.
            std::string filler(c.size_before - 1, 'x');
            std::ofstream(log(), std::ios::binary) << filler << '\n';
        }
        Desktop::audit(m_harness.app(), "hide_all");
        auto content = read_file(log());
        auto record = lines_of(content).back();
        if (c.emptied) {
            EXPECT_EQ(content, record + "\n");
        } else {
            EXPECT_EQ(content.size(), c.size_before + record.size() + 1);
            EXPECT_TRUE(content.ends_with(record + "\n"));
        }
        EXPECT_EQ(nlohmann::json::parse(record)["event"], "hide_all");
    }
}

TEST_F(Audit, ARecordIsWrittenWholeOrNotAtAllAndOnALineOfItsOwn)
{
    register_desktop(m_temp.path());
    auto const& app = m_harness.app();
    Desktop::audit(app, "tray_created");
    Desktop::audit(app, "show_control");
    auto const before = read_file(log());

    // The three values stop the write before the first byte, after one byte and inside the record,
    // which is longer than 20 bytes.
    for (std::uint64_t room : { 0, 1, 20 }) {
        SCOPED_TRACE(room);
        // The disk fills up `room` bytes into the record.
        testing::FileSizeLimit const full(before.size() + room);
        Desktop::audit(app, "hide_all");
    }
    EXPECT_EQ(read_file(log()), before);

    Desktop::audit(app, "close_to_tray");
    auto lines = lines_of(read_file(log()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[2])["event"], "close_to_tray");

    // A log whose last line has no end (a writer that died mid-record): the next record starts a
    // line of its own.
    std::ofstream(log(), std::ios::binary | std::ios::app) << R"({"event":"cut)";
    Desktop::audit(app, "quit_requested");
    lines = lines_of(read_file(log()));
    // Three whole records, the cut one and the new one. The cut line is kept as it is, not
    // repaired or removed.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], R"({"event":"cut)");
    EXPECT_EQ(nlohmann::json::parse(lines[4])["event"], "quit_requested");
    EXPECT_EQ(read_file(log()).back(), '\n');
}

TEST_F(Audit, UnwritableLogsChangeNothingVisible)
{
    // Without a registered Desktop nothing is written anywhere.
    Desktop::audit(m_harness.app(), "tray_created");
    EXPECT_TRUE(std::filesystem::is_empty(m_temp.path()));

    struct Case {
        char const* name;
        std::function<std::filesystem::path()> directory; // prepares and returns the log's directory
    };
    std::vector<Case> cases = {
        { "a directory where the log should be", [&] {
             auto d = m_temp.path() / "blocked";
             std::filesystem::create_directories(d / "qa-runtime.jsonl");
             return d;
         } },
        { "a directory that refuses new files", [] { return std::filesystem::path("/proc"); } },
        { "a directory that cannot be created", [] { return std::filesystem::path("/proc/zorv-audit"); } },
    };
    // Root may write to a file whatever its mode bits say, so this case would prove nothing there.
    if (geteuid() != 0)
        cases.push_back({ "a read-only file", [&] {
            auto d = m_temp.path() / "read-only";
            std::filesystem::create_directories(d);
            std::ofstream(d / "qa-runtime.jsonl") << "kept\n";
            chmod((d / "qa-runtime.jsonl").c_str(), 0444);
            return d;
        } });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case gives an app state in which no Desktop is registered yet.
        shell::memory::Harness harness(config());
        auto directory = c.directory();
        harness.app().state().manage(Desktop::create(directory / "notifications"));
        // Read after directory() has prepared the case and before audit runs. Where there is no
        // regular file the text is empty.
        std::string before = std::filesystem::is_regular_file(directory / "qa-runtime.jsonl") ? read_file(directory / "qa-runtime.jsonl") : "";
        Desktop::audit(harness.app(), "hide_all");
        // Where no regular file exists there is nothing to compare, and the case shows only that
        // audit returns normally.
        if (std::filesystem::is_regular_file(directory / "qa-runtime.jsonl")) {
            EXPECT_EQ(read_file(directory / "qa-runtime.jsonl"), before);
        }
    }
}

} // namespace
} // namespace zorv::desktop
