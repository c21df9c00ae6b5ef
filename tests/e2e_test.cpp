// The whole program, run as a user runs it: an answer and a few-line mesh file in; exact
// standard output, standard error and exit status out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expected_output.h"
#include "run_program.h"

namespace {

const std::string kHeader = "header one\nheader two\nheader three\n";

const std::string kAborted = "signal 6";
const std::string kDone = "exit 0";

struct Case {
    const char* name;
    std::string answer;
    std::vector<std::pair<std::string, std::string>> files;
    std::string out;
    std::string err;
    std::string status;
};

// Two points at one place, as the answer cases' target.
const std::string kTwoSame = kHeader + "0 2 0\n1 1.5 2.5 3.5\n2 1.5 2.5 3.5\n";
std::vector<std::pair<std::string, std::string>> mesh(const std::string& body,
                                                      const std::string& name = "m.dat") {
    return {{name, body}};
}

const std::string kNull = "open: null file name";

const Case kAnswerCases[] = {
    {"apostrophes", "'m.dat'\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"quotation marks", "\"m.dat\"\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"unquoted", "m.dat\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"after empty lines and blanks", "\n\n \t 'm.dat'\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"quoted with a blank", "'my mesh.dat'\n", mesh(kTwoSame, "my mesh.dat"), report({{1, 2}}), "", kDone},
    {"unquoted ends at a blank", "my mesh.dat\n", mesh(kTwoSame, "my mesh.dat"), kPrompt,
     fatal("open: No such file or directory", "unit 4 named my"), kAborted},
    {"unquoted ends at a slash", "sub/m.dat\n", mesh(kTwoSame), kPrompt,
     fatal("open: No such file or directory", "unit 4 named sub"), kAborted},
    {"unquoted opens the folder before the slash", "sub/m.dat\n", mesh(kTwoSame, "sub/m.dat"), kPrompt,
     fatal("list in: end of file", "unit 4 named sub"), kAborted},
    {"unquoted ends at a comma", "m.dat,more\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"the rest of the line is discarded", "'m.dat' 'other.dat'\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"cut to 30 characters", "'abcdefghijklmnopqrstuvwxyz0123456789'\n",
     mesh(kTwoSame, "abcdefghijklmnopqrstuvwxyz0123"), report({{1, 2}}), "", kDone},
    {"leading blanks inside quotes stay", "'  m.dat'\n", mesh(kTwoSame), kPrompt,
     fatal("open: No such file or directory", "unit 4 named   m.dat"), kAborted},
    {"trailing blanks inside quotes go", "'m.dat   '\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"doubled quote", "'it''s.dat'\n", mesh(kTwoSame, "it's.dat"), report({{1, 2}}), "", kDone},
    {"other quote taken literally", "'a\"b'\n", mesh(kTwoSame, "a\"b"), report({{1, 2}}), "", kDone},
    {"line end inside quotes is dropped", "'m.d\nat'\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"backslash before a line end becomes a line feed", "'m\\\nx'\n", mesh(kTwoSame, "m\nx"),
     report({{1, 2}}), "", kDone},
    {"repeat count", "2*m.dat\n", mesh(kTwoSame), report({{1, 2}}), "", kDone},
    {"all digits is a name", "123\n", mesh(kTwoSame, "123"), report({{1, 2}}), "", kDone},
    {"carriage return is part of an unquoted name", "m.dat\r\n", mesh(kTwoSame), kPrompt,
     fatal("open: No such file or directory", "unit 4 named m.dat\r"), kAborted},
    {"lone comma", ",\n", mesh(kTwoSame), kPrompt, mesh_fatal(kNull, ""), kAborted},
    {"lone slash", "/\n", mesh(kTwoSame), kPrompt, mesh_fatal(kNull, ""), kAborted},
    {"empty quotes", "''\n", mesh(kTwoSame), kPrompt, mesh_fatal(kNull, ""), kAborted},
    {"blank quotes", "'   '\n", mesh(kTwoSame), kPrompt, mesh_fatal(kNull, ""), kAborted},
    {"end of input inside a quote", "'m.dat", mesh(kTwoSame), kPrompt, mesh_fatal(kNull, ""), kAborted},
    {"empty standard input", "", mesh(kTwoSame), kPrompt,
     fatal("list in: end of file", "unit 5 (unnamed)"), kAborted},
    {"only empty lines", "\n\n", mesh(kTwoSame), kPrompt,
     fatal("list in: end of file", "unit 5 (unnamed)"), kAborted},
    {"missing file", "'none.dat'\n", {}, kPrompt,
     fatal("open: No such file or directory", "unit 4 named none.dat"), kAborted},
};

std::string points(const std::string& count, const std::vector<std::string>& records) {
    std::string text = kHeader + count + "\n";
    for (const auto& r : records) text += r + "\n";
    return text;
}

const Case kReaderCases[] = {
    {"first and third count values are ignored", "'m.dat'\n",
     mesh(points("10 2 7", {"1 0 0 0", "2 0 0 0", "3 0 0 0"})), report({{1, 2}}), "", kDone},
    {"count record over two lines", "'m.dat'\n",
     mesh(kHeader + "0\n2 0\n1 5 5 5\n2 5 5 5\n"), report({{1, 2}}), "", kDone},
    {"commas and blanks separate alike", "'m.dat'\n",
     mesh(points("0,3,0", {"1,1.5,2,3", "2 , 1.5 ,2, 3", "3\t1.5\t2\t3"})), report({{1, 2}, {1, 3}, {2, 3}}),
     "", kDone},
    {"labels are ignored; positions count", "'m.dat'\n",
     mesh(points("0 3 0", {"9 1 1 1", "-4 2 2 2", "9 1 1 1"})), report({{1, 3}}), "", kDone},
    {"extra values on a line are ignored", "'m.dat'\n",
     mesh(points("0 2 0 99 x", {"1 1 1 1 7 8 word", "2 1 1 1"})), report({{1, 2}}), "", kDone},
    {"empty lines between records are skipped", "'m.dat'\n",
     mesh(kHeader + "\n\n0 2 0\n\n1 1 1 1\n\n\n2 1 1 1\n"), report({{1, 2}}), "", kDone},
    {"empty header lines count", "'m.dat'\n", mesh("\n\n\n0 2 0\n1 1 1 1\n2 1 1 1\n"), report({{1, 2}}), "",
     kDone},
    {"zero points", "'m.dat'\n", mesh(points("0 0 0", {"1 1 1 1"})), report({}), "", kDone},
    {"negative count", "'m.dat'\n", mesh(points("0 -5 0", {})), report({}), "", kDone},
    {"count beyond 32 bits reads as negative", "'m.dat'\n", mesh(points("0 3000000000 0", {})), report({}),
     "", kDone},
    {"count of the largest 32-bit integer stays positive", "'m.dat'\n", mesh(points("0 2147483647 0", {})),
     kPrompt, " m.dat: 2147483647 points; the capacity is 50000\n", "exit 2"},
    {"count repeated from beyond 32 bits reads as negative", "'m.dat'\n", mesh(points("3*3000000000", {})),
     report({}), "", kDone},
    {"real forms", "'m.dat'\n",
     mesh(points("0 7 0", {"1 1 0 0", "2 1. 0 0", "3 1.0 0 0", "4 1.0E0 0 0", "5 1.0D0 0 0",
                           "6 1.0e+0 0 0", "7 1.0+0 0 0"})),
     report({{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7},
             {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 5}, {4, 6}, {4, 7}, {5, 6}, {5, 7}, {6, 7}}),
     "", kDone},
    {"a slash leaves the rest of the record at zero", "'m.dat'\n",
     mesh(points("0 2 0", {"1 4 /", "2 4 0 0"})), report({{1, 2}}), "", kDone},
    {"null values keep zero", "'m.dat'\n", mesh(points("0 2 0", {"1,,,0", "2 0 0 0"})),
     report({{1, 2}}), "", kDone},
    {"repeat counts supply values", "'m.dat'\n", mesh(points("0 2 0", {"1 3*2.5", "2 2.5 2*2.5"})),
     report({{1, 2}}), "", kDone},
    {"repeat count of nulls", "'m.dat'\n", mesh(points("0 2 0", {"1 3*", "2 0 0 0"})), report({{1, 2}}), "",
     kDone},
    {"missing coordinate comes from the next line", "'m.dat'\n",
     mesh(points("0 3 0", {"1 7 7", "7 0 0 0", "2 7 7 7", "3 1 1 1"})), report({{1, 2}}), "", kDone},
    {"zero digits with a minus sign read as zero", "'m.dat'\n",
     mesh(points("0 2 0", {"1 -0 -0.0 -0e5", "2 0 0 0"})), report({{1, 2}}), "", kDone},
    {"carriage returns at line ends", "'m.dat'\n",
     mesh("h\r\nh\r\nh\r\n0 2 0\r\n1 1 2 3\r\n2 1 2 3\r\n"), report({{1, 2}}), "", kDone},
    {"last record without a line feed", "'m.dat'\n", mesh(kHeader + "0 2 0\n1 1 2 3\n2 1 2 3"),
     report({{1, 2}}), "", kDone},
    {"a decimal comma splits a number", "'m.dat'\n",
     mesh(points("0 2 0", {"1 12,5 3,0 9,0", "2 12 5 3"})), report({{1, 2}}), "", kDone},
    {"a sign touching the digits starts an exponent", "'m.dat'\n",
     mesh(points("0 2 0", {"1 -92.134361-67.154915 1.0", "2 -92.134361e-67 .154915 1.0"})), report({{1, 2}}),
     "", kDone},
    {"a number ends at a character that cannot continue it", "'m.dat'\n",
     mesh(points("0 2 0", {"1 1.5'x' 2", "2 1.5 0 2"})), kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"file ends within the header", "'m.dat'\n", mesh("h\nh\n"), kPrompt,
     mesh_fatal("read start: end of file"), kAborted},
    {"file of exactly three lines", "'m.dat'\n", mesh(kHeader), kPrompt, mesh_fatal("list in: end of file"),
     kAborted},
    {"empty file", "'m.dat'\n", mesh(""), kPrompt, mesh_fatal("read start: end of file"), kAborted},
    {"file ends inside a point record", "'m.dat'\n", mesh(points("0 2 0", {"1 1 1 1", "2 1 1"})), kPrompt,
     mesh_fatal("list in: end of file"), kAborted},
    {"file ends before a point record", "'m.dat'\n", mesh(points("0 2 0", {"1 1 1 1"})), kPrompt,
     mesh_fatal("list in: end of file"), kAborted},
    {"file ends at the last value of an early record", "'m.dat'\n",
     mesh(kHeader + "0 2 0\n1 1 1 1"), kPrompt, mesh_fatal("read start: end of file"), kAborted},
    {"decimal point in an integer", "'m.dat'\n", mesh(points("0 2.0 0", {})), kPrompt,
     mesh_fatal("invalid integer: read unexpected character"), kAborted},
    {"exponent in a label", "'m.dat'\n", mesh(points("0 1 0", {"1e2 0 0 0"})), kPrompt,
     mesh_fatal("invalid integer: read unexpected character"), kAborted},
    {"label written as a real", "'m.dat'\n", mesh(points("0 1 0", {"1.0 0 0 0"})), kPrompt,
     mesh_fatal("invalid integer: read unexpected character"), kAborted},
    {"letter for a coordinate", "'m.dat'\n", mesh(points("0 1 0", {"1 x 0 0"})), kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"lone sign", "'m.dat'\n", mesh(points("0 1 0", {"1 - 0 0"})), kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"lone decimal point", "'m.dat'\n", mesh(points("0 1 0", {"1 . 0 0"})), kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"inf is not a number", "'m.dat'\n", mesh(points("0 1 0", {"1 inf 0 0"})), kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"empty line between CRLF records", "'m.dat'\n", mesh("h\r\nh\r\nh\r\n0 2 0\r\n1 1 2 3\r\n\r\n2 1 2 3\r\n"),
     kPrompt, mesh_fatal("invalid number: incomprehensible list input"), kAborted},
    {"asterisk without a count", "'m.dat'\n", mesh(points("0 1 0", {"1 *5 0 0"})), kPrompt,
     mesh_fatal("bad repetition count: incomprehensible list input"), kAborted},
    {"repeat count of zero", "'m.dat'\n", mesh(points("0 1 0", {"1 0*5 0 0"})), kPrompt,
     mesh_fatal("bad repetition count: incomprehensible list input"), kAborted},
    {"negative repeat count", "'m.dat'\n", mesh(points("0 1 0", {"1 -2*5 0 0"})), kPrompt,
     mesh_fatal("bad repetition count: incomprehensible list input"), kAborted},
    {"exponent letter without digits", "'m.dat'\n", mesh(points("0 1 0", {"1 1.0e 0 0"})), kPrompt,
     mesh_fatal("exponent field: incomprehensible list input"), kAborted},
    {"exponent sign without digits", "'m.dat'\n", mesh(points("0 1 0", {"1 1.0e+ 0 0"})), kPrompt,
     mesh_fatal("exponent field: incomprehensible list input"), kAborted},
    {"exponent above 99999999", "'m.dat'\n", mesh(points("0 1 0", {"1 1e100000000 0 0"})), kPrompt,
     mesh_fatal("exponent field: incomprehensible list input"), kAborted},
};

const std::string kTol = "1.000000013351432e-10";

const Case kSearchCases[] = {
    {"identical points", "'m.dat'\n", mesh(points("0 2 0", {"1 1 2 3", "2 1 2 3"})), report({{1, 2}}), "",
     kDone},
    {"a difference of exactly the tolerance", "'m.dat'\n",
     mesh(points("0 2 0", {"1 0 5 5", "2 " + kTol + " 5 5"})), report({}), "", kDone},
    {"the double nearest 1e-10 is inside", "'m.dat'\n", mesh(points("0 2 0", {"1 0 5 5", "2 1e-10 5 5"})),
     report({{1, 2}}), "", kDone},
    {"four tenths on each axis sum beyond", "'m.dat'\n",
     mesh(points("0 2 0", {"1 0 0 0", "2 4e-11 4e-11 4e-11"})), report({}), "", kDone},
    // The library reads "-0.0" as +0.0; an underflow is what gives -0.0.
    {"minus zero and zero", "'m.dat'\n", mesh(points("0 2 0", {"1 -1e-400 1 -1e-400", "2 0.0 1 0"})),
     report({{1, 2}}), "", kDone},
    {"infinite coordinates coincide with nothing", "'m.dat'\n",
     mesh(points("0 4 0", {"1 1e400 0 0", "2 1e400 0 0", "3 -1e400 0 0", "4 0 0 1e999"})), report({}), "",
     kDone},
    {"a group of three among ten", "'m.dat'\n",
     mesh(points("0 10 0", {"1 1 0 0", "2 2 0 0", "3 7 7 7", "4 4 0 0", "5 7 7 7", "6 6 0 0", "7 8 0 0",
                            "8 9 0 0", "9 7 7 7", "10 10 0 0"})),
     report({{3, 5}, {3, 9}, {5, 9}}), "", kDone},
    {"three in a row give two pairs", "'m.dat'\n",
     mesh(points("0 3 0", {"1 0 0 0", "2 9e-11 0 0", "3 1.8e-10 0 0"})), report({{1, 2}, {2, 3}}), "",
     kDone},
    // In double the sum rounds up to the tolerance; in extended it stays just below.
    {"extended precision decides", "'m.dat'\n",
     mesh(points("0 2 0", {"1 0 0 0", "2 1.0000000133514318e-10 9.693522803355793e-27 0"})),
     report({{1, 2}}), "", kDone},
    {"point numbers need no fill", "'m.dat'\n",
     mesh(points("0 12 0", {"1 1 0 0", "2 2 0 0", "3 3 0 0", "4 4 0 0", "5 5 0 0", "6 6 0 0", "7 0 0 0",
                            "8 8 0 0", "9 9 0 0", "10 10 0 0", "11 11 0 0", "12 0 0 0"})),
     report({{7, 12}}), "", kDone},
    {"huge equal values coincide; one ulp apart they do not", "'m.dat'\n",
     mesh(points("0 3 0", {"1 1e12 -1e300 0", "2 1e12 -1e300 0", "3 1000000000000.0001 -1e300 0"})),
     report({{1, 2}}), "", kDone},
};

void check(const Case& c, const std::vector<std::string>& args = {}) {
    TempDir dir;
    dir.write("placeholder", "");
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    const Outcome got = run({MESHDUP_BINARY, c.answer, dir.path(), args});
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
}

TEST(Answer, EveryFormOfTheAnswer) {
    for (const Case& c : kAnswerCases) check(c);
}

TEST(Reader, ListDirectedRulesAndFailures) {
    for (const Case& c : kReaderCases) check(c);
}

TEST(Search, ToleranceSemantics) {
    for (const Case& c : kSearchCases) check(c);
}

// The library has a do-nothing MAIN__ of its own: the prompt shows that ours runs.
TEST(Driver, OwnMainRunsAndArgumentsAreIgnored) {
    check(kAnswerCases[0], {"--help", "x.dat"});
}

// On a pipe too, the prompt reaches its reader before meshdup waits for the answer.
TEST(Driver, PromptShowsBeforeTheAnswerIsRead) {
    TempDir dir;
    dir.write("m.dat", kTwoSame);
    Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
    how.answer_after_prompt = true;
    const Outcome got = run(how);
    EXPECT_TRUE(got.prompt_before_answer);
    EXPECT_EQ(got.out, report({{1, 2}}));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, kDone);
}

TEST(Capacity, MeshBeyondTheTableEndsWithStatusTwo) {
    check({"one more than the capacity", "'big.dat'\n", mesh(points("0 50001 0", {"1 a b c"}), "big.dat"),
           kPrompt, " big.dat: 50001 points; the capacity is 50000\n", "exit 2"});
    std::string full = kHeader + "0 50000 0\n";
    for (int i = 1; i <= 50000; ++i) full += std::to_string(i) + " " + std::to_string(i) + " 0 0\n";
    full += "50001 1 0 0\n";
    check({"exactly the capacity", "'full.dat'\n", mesh(full, "full.dat"), report({}), "", kDone});
}

}  // namespace
