#include "CommaNumericLocale.h"
#include "DialogTestSupport.h"
#include "convert.h"

#include <QLocale>
#include <QPushButton>
#include <QTest>

namespace {

struct ConvertCase {
    const char* Name;
    const char* Degrees;
    const char* Minutes;
    const char* Seconds;
    const char* Shown;
};

// GoogleTest finds this by argument lookup and prints a failing case with it instead of raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.Degrees << " " << c.Minutes << " " << c.Seconds << " -> " << c.Shown;
}

// The shown text with the locale's decimal separator read as a point.
AnsiString WithPoint(const AnsiString& text) {
    // Lets the table be written with points whatever the region of the machine.
    return QString::fromStdString(text)
        .replace(QLocale::system().decimalPoint(), QStringLiteral("."))
        .toStdString();
}

class ConvertTest : public DialogTest {
protected:
    void Convert(const AnsiString& degrees, const AnsiString& minutes, const AnsiString& seconds) {
        SetText(Dialog, "Edit1", degrees);
        SetText(Dialog, "Edit2", minutes);
        SetText(Dialog, "Edit3", seconds);
        Dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    }

    AnsiString Shown() { return WithPoint(TextOf(Dialog, "Edit4")); }

    TfrmConvert Dialog;
};

class ConvertTable : public ConvertTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertTable, ShowsTheSinglePrecisionSum) {
    const ConvertCase& c = GetParam();
    Convert(c.Degrees, c.Minutes, c.Seconds);
    EXPECT_EQ(Shown(), c.Shown);
    EXPECT_TRUE(Boxes.empty());
}

// The C library's numeric locale has no say: the result's bytes are the
// table's, with only the regional separator in place of the point.
TEST_P(ConvertTable, SameTextUnderACommaCLocale) {
    // Stays in scope until the test ends. A Failure() text that is not empty stops the test, as
    // the comparison would prove nothing without the comma locale.
    const TCommaNumericLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    const ConvertCase& c = GetParam();
    Convert(c.Degrees, c.Minutes, c.Seconds);
    // The table's text is turned to the regional form here, so the edit is compared without
    // WithPoint.
    const QString expected =
        QString::fromUtf8(c.Shown).replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    EXPECT_EQ(TextOf(Dialog, "Edit4"), expected.toStdString());
    EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ConvertTable,
    ::testing::Values(
        ConvertCase{"SingleNotDoublePrecision", "120", "30", "30", "120.508331298828"},
        ConvertCase{"SignOfDegreesNotCarried", "-120", "30", "30", "-119.491668701172"},
        ConvertCase{"DecimalSeconds", "39", "54", "25.2", "39.9070014953613"},
        ConvertCase{"DecimalSecondsEast", "116", "23", "27.6", "116.390998840332"},
        ConvertCase{"TenthOfADegree", "0", "6", "0", "0.100000001490116"},
        ConvertCase{"HalfDegreeExact", "0", "30", "0", "0.5"},
        ConvertCase{"WholeDegrees", "45", "0", "0", "45"},
        ConvertCase{"RoundsUpToOneEighty", "179", "59", "59.99", "180"},
        ConvertCase{"MinusZeroDegrees", "-0", "30", "0", "0.5"},
        ConvertCase{"EmptySecondsAreZero", "45", "0", "", "45"},
        ConvertCase{"SecondsLeadingNumber", "0", "0", "36abc", "0.00999999977648258"},
        ConvertCase{"SecondsWithoutNumber", "45", "0", "abc", "45"},
        ConvertCase{"MinutesOverRange", "1", "90", "0", "2.5"},
        ConvertCase{"NegativeMinutes", "10", "-30", "0", "9.5"},
        ConvertCase{"CommaSeconds", "39", "54", "25,2", "39.9070014953613"},
        ConvertCase{"CommaSecondsEast", "116", "23", "27,6", "116.390998840332"},
        ConvertCase{"CommaSecondsRoundUp", "179", "59", "59,99", "180"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConvertTest, DegreesOrMinutesNotWholeNumbersGiveInputError) {
    const char* const cases[][2] = {{"", "0"}, {"0", ""}, {"1.5", "0"}, {"0", "abc"}};
    for (const auto& [degrees, minutes] : cases) {
        Boxes.clear();
        // A marker in the result: a refused conversion must leave it there.
        SetText(Dialog, "Edit4", "kept");
        Convert(degrees, minutes, "0");
        EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Input Error."}) << degrees << "|" << minutes;
        EXPECT_FALSE(Boxes[0].ErrorIcon);
        EXPECT_EQ(TextOf(Dialog, "Edit4"), "kept");
    }
}

TEST_F(ConvertTest, EnterInAnEditConverts) {
    Dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog));
    SetText(Dialog, "Edit1", "0");
    SetText(Dialog, "Edit2", "30");
    SetText(Dialog, "Edit3", "0");
    QLineEdit* seconds = Edit(Dialog, "Edit3");
    seconds->setFocus();
    QTest::keyClick(seconds, Qt::Key_Return);
    EXPECT_EQ(Shown(), "0.5");
    EXPECT_TRUE(Dialog.isVisible());
}

TEST_F(ConvertTest, StaysOnTopWithAReadOnlyResult) {
    EXPECT_TRUE(Dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Edit(Dialog, "Edit4")->isReadOnly());
    EXPECT_EQ(Dialog.windowTitle(),
              QStringLiteral("Convert \"Degrees,Minutes,Seconds\" to \"Degrees\""));
}

} // namespace
