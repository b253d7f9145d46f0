/*
 * Checks how configuration text becomes the simulator's devices, from parseConfig() on strings up
 * to configFromEnvironment() on real files. Parsing gives a configuration with eight slots and
 * perhaps an error with its line. The tests hand that configuration to a Simulator, whose
 * devices() has one bit for each slot in use. The rule that runs through the error cases is that a
 * faulty configuration presents no device at all, and that its message names the line and shows
 * odd bytes escaped.
 */
#include "simulator/Calibration.h"
#include "simulator/Config.h"
#include "simulator/Simulator.h"
#include "simulator/Text.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstdio>
#include <fstream>
#include <string>

using namespace kalvex_sim;

TEST(Config, ReadsEveryKeyOfADeviceSection) {
    // The text mixes in what the parser has to accept around the keys: both comment signs, blank
    // lines, spaces around a value and inside a name, and a last line that ends in a carriage
    // return and a newline.
    const ParseResult r = parseConfig("# two devices\n"
                                      "[device 2]\n"
                                      "product = 0x8149\n"
                                      "name =  Bench unit 7  \n"
                                      "calibration = no\n"
                                      "signal = test-pattern\n"
                                      "noise = 0.25\n"
                                      "fail.ADC_SetCal = 5\n"
                                      "scan.fail_after = 10\n"
                                      "scan.fail_status = 4294967295\n"
                                      "stream.end_after = 3\n"
                                      "stream.io_status = 31\n"
                                      "\n"
                                      "; a second one with every default\n"
                                      "[device 6]\r\n");
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_TRUE(r.config.slots[2]);
    const DeviceSpec &d = *r.config.slots[2];
    EXPECT_EQ(d.productId, 0x8149u);
    EXPECT_EQ(d.name, "Bench unit 7");
    EXPECT_FALSE(d.calibration);
    EXPECT_EQ(d.signal, SignalKind::TestPattern);
    EXPECT_EQ(d.noise, 0.25);
    EXPECT_EQ(d.failStatus[static_cast<int>(Operation::ADC_SetCal)], 5u);
    // A call without a fail key keeps the status 0, which stands for success.
    EXPECT_EQ(d.failStatus[static_cast<int>(Operation::ADC_GetScanV)], 0u);
    EXPECT_EQ(d.scanFailAfter, 10u);
    EXPECT_EQ(d.scanFailStatus, 4294967295u);
    EXPECT_EQ(d.streamEndAfter, 3u);
    EXPECT_EQ(d.streamIoStatus, 31u);

    ASSERT_TRUE(r.config.slots[6]);
    // The section for slot 6 holds no keys, so it is compared with a default DeviceSpec. Its
    // heading alone is enough to declare a device.
    const DeviceSpec defaults;
    EXPECT_EQ(r.config.slots[6]->productId, defaults.productId);
    EXPECT_TRUE(r.config.slots[6]->calibration);
    EXPECT_EQ(r.config.slots[6]->noise, DefaultNoiseCounts);
    for (int slot : {0, 1, 3, 4, 5, 7})
        EXPECT_FALSE(r.config.slots[slot]) << slot;
}

// A file that declares nothing is valid and means no device. This differs from having no file
// named at all, which gives the default device.
TEST(Config, AFileWithoutSectionsDeclaresNoDevice) {
    for (const char *text : {"", "\n\n", "# nothing attached\n"}) {
        const ParseResult r = parseConfig(text);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(Simulator(r.config).devices(), 0u);
    }
}

// One faulty text, the line its error must name, and a piece of the message. A piece is enough, so
// the rest of the wording may change without breaking the table.
struct BadConfig {
    const char *text;
    int line;
    const char *says;
};

// What the test listing shows of a case (the bytes of its pointers otherwise, new in every build).
void PrintTo(const BadConfig &c, std::ostream *os) {
    *os << "line " << c.line;
}

// Runs one body for each row of the table below, so a failing row is reported by its own name and
// does not hide the others.
class ConfigErrors : public testing::TestWithParam<BadConfig> {};

// "Line3_unknown_key_prodcut": readable, and the same in every build.
std::string caseName(const testing::TestParamInfo<BadConfig> &info) {
    std::string name = "Line" + std::to_string(info.param.line) + "_";
    // Test names may hold letters, digits and underscores, so other characters are replaced. The
    // cast is needed because isalnum() is undefined for negative values.
    for (const char *c = info.param.says; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    // The index makes the name unique, as several rows share line and message: "[device 8]" gives
    // Line1_unknown_section_2, and the row after it ends in _3.
    return name + "_" + std::to_string(info.index);
}

TEST_P(ConfigErrors, NameTheLineAndPresentNoDevice) {
    const BadConfig &c = GetParam();
    const ParseResult r = parseConfig(c.text);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_NE(r.error->message.find(c.says), std::string::npos) << r.error->message;
    // Holds even where a valid section came before the error, as with the slot declared twice: a
    // part of a faulty file is not used.
    EXPECT_EQ(Simulator(r.config).devices(), 0u);
}

// The rows cover headings, keys and values. Numbers are tried too large, negative, missing and
// with text after them, since a parser that stops at the first odd character would take 12abc as
// 12. Repeated sections and keys are errors too, so that no value silently replaces another.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigErrors,
    testing::Values(BadConfig{"[device 0]\nproduct = 0x8045\nprodcut = 1\n", 3, "unknown key 'prodcut'"},
                    BadConfig{"product = 0x8045\n", 1, "before any [device N]"},
                    BadConfig{"[device 8]\n", 1, "unknown section"},
                    BadConfig{"[device -1]\n", 1, "unknown section"},
                    BadConfig{"[devices 0]\n", 1, "unknown section"},
                    BadConfig{"[device 1]\n\n[device 1]\n", 3, "declared twice (first on line 1)"},
                    BadConfig{"[device 0]\nproduct = 0x1FFFFFFFF\n", 2, "product"},
                    BadConfig{"[device 0]\nproduct = -5\n", 2, "product"},
                    BadConfig{"[device 0]\nproduct = 12abc\n", 2, "product"},
                    BadConfig{"[device 0]\nproduct =\n", 2, "product"},
                    BadConfig{"[device 0]\nname = a\nname = b\n", 3, "given twice"},
                    BadConfig{"[device 0]\ncalibration = maybe\n", 2, "yes or no"},
                    BadConfig{"[device 0]\nsignal = square\n", 2, "waves or test-pattern"},
                    BadConfig{"[device 0]\nnoise = -1\n", 2, "noise: expected counts RMS"},
                    BadConfig{"[device 0]\nnoise = nan\n", 2, "noise: expected counts RMS"},
                    BadConfig{"[device 0]\nnoise = 65536\n", 2, "noise: expected counts RMS"},
                    BadConfig{"[device 0]\nnoise = 2 counts\n", 2, "noise: expected counts RMS"},
                    BadConfig{"[device 0]\nnoise =\n", 2, "noise: expected counts RMS"},
                    BadConfig{"[device 0]\nfail.ADC_Frobnicate = 5\n", 2, "unknown operation"},
                    BadConfig{"[device 0]\nfail.ADC_SetCal = five\n", 2, "status"},
                    BadConfig{"[device 0]\nstream.end_after = 0\n", 2, "at least 1 block"},
                    BadConfig{"[device 0]\njust some words\n", 2, "expected 'key = value'"}),
    caseName);

TEST(Config, RejectsOverlongAndBinaryText) {
    // Exactly the longest name allowed, which must be kept whole. One character more is refused
    // below.
    const std::string longest(MaxNameLength, 'n');
    const ParseResult ok = parseConfig("[device 0]\nname = " + longest + "\n");
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.config.slots[0]->name, longest);

    EXPECT_TRUE(parseConfig("[device 0]\nname = " + longest + "n\n").error);
    // The limit on a line's length holds for comments as well, although their text is not used.
    const ParseResult tooLong = parseConfig("[device 0]\n# " + std::string(5000, 'x') + "\n");
    ASSERT_TRUE(tooLong.error);
    EXPECT_EQ(tooLong.error->line, 2);

    // Built from the array with its size, because a string made from the bare pointer would end at
    // the NUL inside. The 1 taken off is the literal's own terminator.
    constexpr char withNul[] = "[device 0]\nname = a\0b\n";
    const ParseResult binary = parseConfig(std::string(withNul, sizeof withNul - 1));
    ASSERT_TRUE(binary.error);
    EXPECT_EQ(binary.error->line, 2);
}

TEST(Config, ALeadingByteOrderMarkIsAcceptedAndAnyOtherShows) {
    const ParseResult marked = parseConfig("\xEF\xBB\xBF[device 0]\nproduct = 0x8046\n");
    ASSERT_FALSE(marked.error) << marked.error->message;
    EXPECT_EQ(marked.config.slots[0]->productId, 0x8046u);
    // Away from the start the mark is not skipped but becomes part of the key. The message shows
    // its bytes escaped, as the key would otherwise look correct to the reader.
    const ParseResult inside = parseConfig("[device 0]\n\xEF\xBB\xBFproduct = 0x8046\n");
    ASSERT_TRUE(inside.error);
    EXPECT_EQ(inside.error->line, 2);
    EXPECT_NE(inside.error->message.find("unknown key '\\xef\\xbb\\xbfproduct'"), std::string::npos)
        << inside.error->message;

    EXPECT_TRUE(parseCalibration("\xEF\xBB\xBFkalvex-calibration 1\n4 1.01 0\n"));
}

// Gives the tests one file in the temporary directory. Removing it is harmless for a test that did
// not write it, because the result of remove() is not looked at.
class ConfigFile : public testing::Test {
protected:
    // The temporary stream closes the file at the end of the statement, so it is complete before
    // it is read. Binary mode keeps the line ends as given.
    void write(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_ = testing::TempDir() + "kalvex_sim_config_test.ini";
};

TEST_F(ConfigFile, UnsetOrEmptyGivesTheDefaultDevice) {
    // The cast gives both entries the same type; a bare nullptr would leave the list's type
    // undecided. For either one the default device sits in slot 0, so devices() is 1.
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        std::string errors;
        const SimConfig c = configFromEnvironment(path, errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(Simulator(c).devices(), 1u);
    }
}

TEST_F(ConfigFile, ABadFileIsReportedWithItsPathAndLine) {
    write("[device 0]\n\nbogus = 1\n");
    std::string errors;
    const SimConfig c = configFromEnvironment(path_.c_str(), errors);
    EXPECT_EQ(Simulator(c).devices(), 0u);
    EXPECT_NE(errors.find(path_), std::string::npos) << errors;
    EXPECT_NE(errors.find("line 3: unknown key 'bogus'"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no device is presented"), std::string::npos) << errors;
}

TEST_F(ConfigFile, ControlBytesFromTheFileAndItsPathAreEscaped) {
    // Holds an escape byte that could change a terminal's colours if it were printed as it is.
    // This file is not the fixture's path_, so the test removes it itself, before the checks.
    const std::string path = testing::TempDir() + "kalvex\x1b[31mred.ini";
    std::ofstream(path, std::ios::binary) << "[device 0]\nprod\x1b[2Jcut = 1\n";
    std::string errors;
    configFromEnvironment(path.c_str(), errors);
    std::remove(path.c_str());
    EXPECT_NE(errors.find("kalvex\\x1b[31mred.ini', line 2: unknown key 'prod\\x1b[2Jcut'"),
              std::string::npos)
        << errors;
    // Guards the lines below, as back() and size() - 1 need at least one character.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), '\n');
    // Apart from the newline at the end no control byte may be left. The cast lets bytes from 0x80
    // up pass, which as signed characters would be less than 0x20.
    for (const char c : std::string_view(errors).substr(0, errors.size() - 1))
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << static_cast<int>(c);
}

// A path that was given but cannot be read is an error without a device; it does not fall back to
// the default one.
TEST_F(ConfigFile, AMissingFileIsReported) {
    std::string errors;
    const SimConfig c = configFromEnvironment("/nonexistent/kalvex.ini", errors);
    EXPECT_EQ(Simulator(c).devices(), 0u);
    EXPECT_NE(errors.find("cannot be read"), std::string::npos) << errors;
}

TEST_F(ConfigFile, AGoodFileDeclaresItsDevices) {
    write("[device 1]\nproduct = 0x8046\n[device 5]\nproduct = 0x8145\n");
    std::string errors;
    // Bits 1 and 5 are set for the two declared slots: 2 + 32 = 34.
    EXPECT_EQ(Simulator(configFromEnvironment(path_.c_str(), errors)).devices(), 0b100010u);
    EXPECT_TRUE(errors.empty()) << errors;
}

// Loads the example files from the directory the build passes in, so a change to the parser that
// breaks one shows up here. A new example has to be added to the list by hand. The calibration
// file has its own loader, where 0 means success.
TEST(Config, TheShippedExamplesAreValid) {
    const std::string dir = KALVEX_EXAMPLES_DIR;
    for (const char *name : {"default.ini", "several-devices.ini", "unsupported.ini", "no-device.ini",
                             "no-calibration.ini", "faults.ini", "failing-calls.ini", "test-pattern.ini"}) {
        std::string errors;
        configFromEnvironment((dir + "/" + name).c_str(), errors);
        EXPECT_TRUE(errors.empty()) << errors;
    }
    CorrectionTable table;
    EXPECT_EQ(loadCalibrationFile((dir + "/example.cal").c_str(), table), 0u);
}
