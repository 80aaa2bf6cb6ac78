// vemora-subtitles, the real binary, on every fixture of
// tests/subtitle/fixtures/: its output is one JSON object per line, the
// header first, and no text it prints holds markup.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace vemora {
namespace {

// Runs the tool through a shell and checks what comes back against regular expressions and exact
// strings. RunTool starts one process, waits for its end and hands over exit status, output lines
// and error text as a ToolRun. StringMember then undoes the JSON escapes, so that the markup
// patterns search the text itself and not its escaped form. The tests cover the fixtures in both
// output modes, a small file written out of order, and input that has to be refused.
struct ToolRun {
    // Also -1 when the pipe cannot be opened or the process did not exit normally, so a check for
    // 0 or 1 cannot pass by accident.
    int status = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// Runs the tool in the C locale with args, standard error into a file.
ToolRun RunTool(const std::string& args) {
    // popen gives only standard output, so the errors take a detour through a file. The process id
    // in its name keeps test processes running side by side apart.
    const std::string errorFile =
        std::filesystem::temp_directory_path() / ("vemora-subtitles-" + std::to_string(getpid()));
    // args goes into the command as it is, so that it can carry options; callers put the quotes
    // around their paths.
    const std::string command =
        std::string("LC_ALL=C '") + VEMORA_SUBTITLES_TOOL + "' " + args + " 2>'" + errorFile + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    std::string line;
    // c is an int because EOF has to differ from the byte 0xFF.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // Only a line break moves text into run.lines, so an unfinished last line would otherwise be
    // dropped unnoticed.
    EXPECT_TRUE(line.empty()) << "output does not end in a line break";
    // Waits for the process to end. The error file is complete only after this, so it is read
    // below and not earlier.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* errors = std::fopen(errorFile.c_str(), "r")) {
        for (int c; (c = std::fgetc(errors)) != EOF;) {
            run.errors.push_back(static_cast<char>(c));
        }
        std::fclose(errors);
    }
    std::filesystem::remove(errorFile);
    return run;
}

// The value of a JSON string member, unescaped; false when the line has none.
bool StringMember(const std::string& line, const std::string& name, std::string& value) {
    // Expects output without spaces around the colon. A quote inside a value is escaped, so text
    // that happens to contain this key does not match.
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    value.clear();
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        if (++i >= line.size()) {
            return false;
        }
        switch (line[i]) {
            case 'n':
                value.push_back('\n');
                break;
            case 't':
                value.push_back('\t');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case 'u':
                if (i + 4 >= line.size()) {
                    return false;
                }
                AppendUtf8(value,
                           static_cast<char32_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
                i += 4;
                break;
            // A quote, a backslash and a slash stand for themselves once the backslash before them
            // is gone.
            default:
                value.push_back(line[i]);
        }
    }
    // The line ended before the closing quote; value holds what was read so far.
    return false;
}

// Takes whatever the directory holds, with any extension, so a new fixture is tested without being
// listed here. Sorted because a directory iterator has no fixed order.
std::vector<std::string> Fixtures() {
    std::vector<std::string> paths;
    const std::filesystem::path dir =
        std::filesystem::path(VEMORA_SOURCE_DIR) / "tests/subtitle/fixtures";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Markup that must never reach the screen: a tag, an override block, an
// entity. "I <3 you", "{laughs}" and a lone '&' are text.
const std::regex kTag(R"(<\s*/?\s*[A-Za-z][^>]*>)");
const std::regex kOverride(R"(\{\\)");
// The semicolon is required: "&amp;" and "&#39;" match, "Tom & Jerry" does not.
const std::regex kEntity(R"(&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);)");
// Group 2 is the entry count. The raw string needs its own delimiter because the pattern itself
// contains a parenthesis followed by a quote.
const std::regex kHeader(
    R"re(^\{"format":"(srt|ass|smi|vtt)","encoding":"[^"]+","entries":([0-9]+)\}$)re");
const std::regex kEntry(
    R"re(^\{"start":-?[0-9]+,"end":-?[0-9]+,"text":".*","placement":"(bottom|middle|top)"\}$)re");

TEST(SubtitlesTool, PrintsNoMarkupForAnyFixture) {
    const std::vector<std::string> fixtures = Fixtures();
    // With a wrong or empty directory the loop below would pass without checking anything.
    ASSERT_GE(fixtures.size(), 10u);
    for (const std::string& path : fixtures) {
        for (const char* mode : {"", "--raw "}) {
            SCOPED_TRACE(mode + path);
            const ToolRun run = RunTool(mode + std::string("'") + path + "'");
            ASSERT_EQ(run.status, 0) << run.errors;
            ASSERT_FALSE(run.lines.empty());
            // Keeps iterators into run.lines[0], so run has to outlive it.
            std::smatch header;
            ASSERT_TRUE(std::regex_match(run.lines[0], header, kHeader)) << run.lines[0];
            EXPECT_EQ(std::stoul(header[2]), run.lines.size() - 1);
            EXPECT_GT(run.lines.size(), 1u) << "no entries";
            for (size_t i = 1; i < run.lines.size(); ++i) {
                const std::string& line = run.lines[i];
                EXPECT_TRUE(std::regex_match(line, kEntry)) << line;
                std::string text;
                ASSERT_TRUE(StringMember(line, "text", text)) << line;
                // SanitizeUtf8 replaces ill-formed sequences, so unchanged text is well-formed
                // UTF-8.
                EXPECT_EQ(SanitizeUtf8(text), text) << line;
                EXPECT_FALSE(std::regex_search(text, kTag)) << line;
                EXPECT_FALSE(std::regex_search(text, kOverride)) << line;
                EXPECT_FALSE(std::regex_search(text, kEntity)) << line;
                // Empty text is accepted with --raw, since a parser may give entries that only
                // clear the screen.
                if (mode[0] == '\0') {
                    EXPECT_FALSE(text.empty()) << "an entry the worker never shows: " << line;
                }
            }
        }
    }
}

TEST(SubtitlesTool, ListsTheWorkersEntriesInStartOrderAndTheParsersInFileOrder) {
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("vemora-subtitles-order-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/backwards.srt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        // The first two entries are in reverse order of time, and the third ends before it starts:
        // 3000 to 0.
        std::fputs(
            "1\n00:00:05,000 --> 00:00:06,000\nlate\n\n"
            "2\n00:00:01,000 --> 00:00:02,000\nearly\n\n"
            "3\n00:00:03,000 --> 00:00:00,000\nends at 0\n\n",
            f);
        std::fclose(f);
    }
    const ToolRun table = RunTool("'" + path + "'");
    ASSERT_EQ(table.status, 0) << table.errors;
    // Sorted by start, and the third entry is gone from both the list and the header's count.
    const std::vector<std::string> shown = {
        R"({"format":"srt","encoding":"ascii","entries":2})",
        R"({"start":1000,"end":2000,"text":"early","placement":"bottom"})",
        R"({"start":5000,"end":6000,"text":"late","placement":"bottom"})",
    };
    EXPECT_EQ(table.lines, shown);
    const ToolRun raw = RunTool("--raw '" + path + "'");
    ASSERT_EQ(raw.status, 0) << raw.errors;
    // The header and all three entries; entry n of the file is at index n.
    ASSERT_EQ(raw.lines.size(), 4u);
    EXPECT_EQ(raw.lines[1], R"({"start":5000,"end":6000,"text":"late","placement":"bottom"})");
    EXPECT_EQ(raw.lines[3], R"({"start":3000,"end":0,"text":"ends at 0","placement":"bottom"})");
    std::filesystem::remove_all(dir);
}

TEST(SubtitlesTool, FileItCannotReadGivesOneLineAndStatusOne) {
    // Three kinds of refusal: a path that does not exist, a file that is not a subtitle file, and
    // a directory.
    const std::string missing = std::filesystem::temp_directory_path() / "no-such-file.srt";
    for (const std::string& args :
         {"'" + missing + "'", std::string("'") + VEMORA_SOURCE_DIR + "/README.md'",
          std::string("'") + VEMORA_SOURCE_DIR + "/tests/subtitle/fixtures'"}) {
        SCOPED_TRACE(args);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

}  // namespace
}  // namespace vemora
