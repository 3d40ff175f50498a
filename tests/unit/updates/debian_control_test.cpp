// The control paragraph of a Debian package: the three fields an install checks, and every
// paragraph that leaves a doubt about them.
#include "updates/debian_package.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

// Each case hands parse_control a whole control text and expects either the three fields or
// nothing: a doubt about one line refuses the paragraph, with no partly filled result. This
// reaches beyond the three fields, since a repeated Section is refused too.
TEST(DebianControl, TheFieldsAnInstallChecks)
{
    struct Case {
        char const* name;
        char const* text;
        std::optional<ControlFields> fields;
    };
    // Expected by the cases that differ in layout alone: the case of names, blanks around values,
    // a carriage return or a missing last line feed must not change what is read.
    ControlFields const ours { "zorv-desktop", "1.4.0", "amd64" };
    // A line that starts with a blank continues the field above it, which Description may do but
    // Package and Version may not: "Package: zorv-" followed by " desktop" is refused, not joined.
    // The line " ." in the first case belongs to Description and does not end the paragraph. An
    // empty line does, so a field after one counts as a second paragraph.
    Case const cases[] = {
        { "as CPack writes it",
            "Architecture: amd64\nDepends: libc6 (>= 2.34), libgtk-3-0 (>= 3.24)\nDescription: desktop shell of the ZORV cabinet\n"
            " ZORV Preview signs the user in.\n .\n A second paragraph.\nHomepage: https://localhost:18444/\n"
            "Installed-Size: 812\nMaintainer: ZORV Desktop <desktop@zorv.example>\nPackage: zorv-desktop\nPriority: optional\n"
            "Section: net\nVersion: 1.4.0\n",
            ours },
        { "names in any case, values trimmed", "PACKAGE:zorv-desktop\nversion:   1.4.0  \narchitecture:\tamd64\r\n", ours },
        { "blank lines around the paragraph", "\n\nPackage: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\n\n\n", ours },
        { "no final line feed", "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64", ours },
        { "another package", "Package: zorv-desktop-tools\nVersion: 1.4.0\nArchitecture: amd64\n", ControlFields { "zorv-desktop-tools", "1.4.0", "amd64" } },
        { "a Debian revision", "Package: zorv-desktop\nVersion: 1.4.0-1\nArchitecture: all\n", ControlFields { "zorv-desktop", "1.4.0-1", "all" } },

        { "no Package", "Version: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "no Version", "Package: zorv-desktop\nArchitecture: amd64\n", std::nullopt },
        { "no Architecture", "Package: zorv-desktop\nVersion: 1.4.0\n", std::nullopt },
        { "empty Version", "Package: zorv-desktop\nVersion:\nArchitecture: amd64\n", std::nullopt },
        { "Package twice", "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\nPackage: other\n", std::nullopt },
        { "Version twice in other case", "Package: zorv-desktop\nVersion: 1.4.0\nVERSION: 9.9.9\nArchitecture: amd64\n", std::nullopt },
        { "another field twice", "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\nSection: net\nSection: web\n", std::nullopt },
        { "Package continued on the next line", "Package: zorv-\n desktop\nVersion: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "Version continued", "Package: zorv-desktop\nVersion: 1.4.0\n 1\nArchitecture: amd64\n", std::nullopt },
        { "a second paragraph", "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\n\nPackage: other\n", std::nullopt },
        { "a continuation before any field", " Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "a line without a colon", "Package: zorv-desktop\nVersion 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "a name with a blank", "Package: zorv-desktop\nVer sion: 1.4.0\nVersion: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "a comment line", "# Package: other\nPackage: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "an empty name", ": x\nPackage: zorv-desktop\nVersion: 1.4.0\nArchitecture: amd64\n", std::nullopt },
        { "nothing", "", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Two empty optionals compare equal and an empty one never equals a filled one, so this
        // line checks refusals and values alike.
        EXPECT_EQ(parse_control(c.text), c.fields);
    }
}

// The expected name is picked when the test is compiled. On an architecture other than these two
// the body is empty and the test passes without checking anything.
TEST(DebianControl, TheRunningArchitectureIsDpkgs)
{
#if defined(__x86_64__)
    // dpkg says amd64 where the compiler's macro says x86_64, and a package's Architecture field
    // holds dpkg's word.
    EXPECT_EQ(running_architecture(), std::optional<std::string_view>("amd64"));
#elif defined(__aarch64__)
    EXPECT_EQ(running_architecture(), std::optional<std::string_view>("arm64"));
#endif
}

} // namespace
} // namespace zorv::updates
