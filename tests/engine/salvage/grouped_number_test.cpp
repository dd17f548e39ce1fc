/*
 * Checks that numbers are split into groups of three digits, and where the text between the groups
 * comes from. In the grouping tests a SeparatorScope supplies the separator, so their results
 * don't depend on the machine. The locale tests go the other way: they clear the environment
 * variables, set the ones they need and put the old values back afterwards. Tests that need a
 * particular locale skip themselves where it isn't installed.
 */
#include "FormatGroupedNumber.h"
#include "SeparatorScope.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

namespace {

struct GroupingCase {
    const char* name;
    const char* separator;
    ULONGLONG value;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a failing
// parameter.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class GroupingTest : public testing::TestWithParam<GroupingCase> {};

TEST_P(GroupingTest, GroupsDigitsInThrees) {
    const GroupingCase& c = GetParam();
    SeparatorScope scope([&] { return CString(c.separator); });
    EXPECT_EQ(FormatGroupedNumber(c.value).str(), c.expected);
}

// 999 and 1000 stand on either side of the first separator. A separator of several characters is
// cut to its first, so "ab" gives 1a234a567, while the three bytes E2 80 AF count as one
// character. The expected literals are split after \xAF because the hex escape would otherwise
// take in the digits 234 that follow.
INSTANTIATE_TEST_SUITE_P(
    Separators, GroupingTest,
    testing::Values(GroupingCase{"zero", ",", 0, "0"}, GroupingCase{"one_digit", ",", 7, "7"},
                    GroupingCase{"three_digits", ",", 999, "999"},
                    GroupingCase{"four_digits", ",", 1000, "1,000"},
                    GroupingCase{"five_digits", ",", 12345, "12,345"},
                    GroupingCase{"default_buffer", ",", 614400, "614,400"},
                    GroupingCase{"seven_digits", ",", 1234567, "1,234,567"},
                    GroupingCase{"dword_max", ",", 4294967295ull, "4,294,967,295"},
                    GroupingCase{"int64_max", ",", 9223372036854775807ull, "9,223,372,036,854,775,807"},
                    GroupingCase{"uint64_max", ",", 18446744073709551615ull, "18,446,744,073,709,551,615"},
                    GroupingCase{"dot", ".", 1000, "1.000"},
                    GroupingCase{"dot_seven", ".", 1234567, "1.234.567"},
                    GroupingCase{"space", " ", 1234567, "1 234 567"},
                    GroupingCase{"longer_value_cut_to_first", "ab", 1234567, "1a234a567"},
                    GroupingCase{"empty_separator", "", 1234567, "1234567"},
                    GroupingCase{"multibyte_kept_whole", "\xE2\x80\xAF" "x", 1234567,
                                 "1\xE2\x80\xAF" "234\xE2\x80\xAF" "567"}),
    [](const testing::TestParamInfo<GroupingCase>& info) { return std::string(info.param.name); });

TEST(GroupedNumber, ShortNumbersNeverAskForTheSeparator) {
    int asked = 0;
    SeparatorScope scope([&] {
        ++asked;
        return CString(".");
    });
    FormatGroupedNumber(999);
    EXPECT_EQ(asked, 0);
    // Two calls must bring the count from 0 to 2; a cached separator would leave it at 1.
    FormatGroupedNumber(1000);
    FormatGroupedNumber(1000);
    EXPECT_EQ(asked, 2) << "the separator is read afresh on every call";
}

TEST(FirstCharacter, NeverCutsAUtf8CharacterInHalf) {
    EXPECT_EQ(FirstCharacter("").str(), "");
    EXPECT_EQ(FirstCharacter(".,").str(), ".");
    EXPECT_EQ(FirstCharacter("\xC2\xA0rest").str(), "\xC2\xA0");
    EXPECT_EQ(FirstCharacter("\xF0\x9F\x98\x80z").str(), "\xF0\x9F\x98\x80");
    // A byte that starts no valid sequence (an 8-bit locale's no-break space) is one character.
    EXPECT_EQ(FirstCharacter("\xA0z").str(), "\xA0");
    // E2 announces three bytes but only two are there, so the lead byte alone is the result.
    EXPECT_EQ(FirstCharacter("\xE2\x80").str(), "\xE2");
}

// Sets the locale variables for one test, restoring them after it.
class LocaleEnvironment : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // nullopt keeps a variable that was unset apart from one set to an empty text.
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (m_saved[i])
                setenv(kNames[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static bool Installed(const char* name) {
        // newlocale returns null for a locale it can't load and, unlike setlocale, leaves the
        // process locale alone.
        locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (loc)
            freelocale(loc);
        return loc != nullptr;
    }

    static constexpr const char* kNames[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    // Entry i belongs to kNames[i]; TearDown relies on that order.
    std::vector<std::optional<std::string>> m_saved;
};

TEST_F(LocaleEnvironment, CAndPosixGiveAComma) {
    // With all three variables cleared the C locale applies. It defines no thousands separator, so
    // the comma is a fallback.
    EXPECT_EQ(LocaleThousandsSeparator().str(), ",");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ",");
    setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ",");
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ",") << "a locale that isn't installed";
}

TEST_F(LocaleEnvironment, VariablesTakePrecedenceAsInTheCLibrary) {
    if (!Installed("de_DE.UTF-8") || !Installed("en_US.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 or en_US.UTF-8 is not installed (package locales-all)";
    // Each step adds a variable of higher rank with the opposite separator, so the result has to
    // flip every time.
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ".");
    setenv("LC_NUMERIC", "en_US.UTF-8", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ",") << "LC_NUMERIC over LANG";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(LocaleThousandsSeparator().str(), ".") << "LC_ALL over LC_NUMERIC";
    EXPECT_EQ(std::string(setlocale(LC_NUMERIC, nullptr)), "C") << "the process locale is untouched";
}

TEST_F(LocaleEnvironment, MultibyteSeparatorComesWhole) {
    if (!Installed("fr_FR.UTF-8"))
        GTEST_SKIP() << "fr_FR.UTF-8 is not installed (package locales-all)";
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    const CString separator = LocaleThousandsSeparator();
    ASSERT_GE(separator.GetLength(), 1);
    EXPECT_EQ(separator.str(), "\xE2\x80\xAF"); // U+202F narrow no-break space
    // An empty callable replaces nothing, so the number is grouped with the separator of the
    // locale set above.
    SeparatorScope scope({});
    EXPECT_EQ(FormatGroupedNumber(1234567).str(), "1\xE2\x80\xAF" "234\xE2\x80\xAF" "567");
}

} // namespace
