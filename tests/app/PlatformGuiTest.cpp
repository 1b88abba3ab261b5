#include "AppTestSupport.h"

#include "DataProtection.h"
#include "Exception.h"
#include "Guard.h"
#include "UpDown.h"

#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace {

class UpDownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Edit->setObjectName(QStringLiteral("Edit5"));
        Edit->setText(QStringLiteral("13"));
        Spinner->setMin(1);
        Spinner->setMax(19);
        Spinner->setPosition(13);
        Spinner->setAssociate(QStringLiteral("Edit5"));
    }

    QWidget Window;
    QLineEdit* Edit = new QLineEdit(&Window);
    TUpDown* Spinner = new TUpDown(&Window);
};

TEST_F(UpDownTest, ButtonsStepWithinTheRangeWithoutWrapping)
{
    Spinner->UpButton()->click();
    EXPECT_EQ(Edit->text().toStdString(), "14");
    for (int i = 0; i < 10; ++i)
        Spinner->UpButton()->click();
    EXPECT_EQ(Spinner->Position(), 19);
    EXPECT_EQ(Edit->text().toStdString(), "19");
    Spinner->setPosition(1);
    Edit->setText(QStringLiteral("1"));
    Spinner->DownButton()->click();
    EXPECT_EQ(Spinner->Position(), 1);
    EXPECT_EQ(Edit->text().toStdString(), "1");
}

TEST_F(UpDownTest, TextOutsideTheRangeStaysUntilAStepFromThePosition)
{
    Edit->setText(QStringLiteral("22"));
    EXPECT_EQ(Edit->text().toStdString(), "22");
    Spinner->UpButton()->click();
    EXPECT_EQ(Edit->text().toStdString(), "14");
}

class GuardTest : public ProgramFolderTest {};

TEST_F(GuardTest, EscapingFailuresReachTheErrorBoxAndTheCallerGoesOn)
{
    RunGuarded([] { throw Exception("Unable to write to /x"); });
    RunGuarded([] { throw std::runtime_error("bad state"); });
    RunGuarded([] { throw 7; });
    RunGuarded([] {});
    ASSERT_EQ(Boxes.size(), 3u);
    EXPECT_EQ(Boxes[0].Text, "Unable to write to /x");
    EXPECT_EQ(Boxes[1].Text, "bad state");
    EXPECT_EQ(Boxes[2].Text, "");
    for (const TMessageBoxRecord& box : Boxes) {
        EXPECT_EQ(box.Caption, "Tessellane");
        EXPECT_TRUE(box.ErrorIcon);
    }
    ShowMessage("No logfile now.      ");
    EXPECT_EQ(Boxes.back().Text, "No logfile now.      ");
    EXPECT_FALSE(Boxes.back().ErrorIcon);
}

// Points the user's configuration folder elsewhere for one test.
class ConfigHome {
public:
    ConfigHome() : Saved(std::getenv("XDG_CONFIG_HOME"))
    {
        setenv("XDG_CONFIG_HOME", Dir.path().toLocal8Bit().constData(), 1);
    }
    ~ConfigHome() { setenv("XDG_CONFIG_HOME", Saved.c_str(), 1); }
    std::string KeyFile() const { return Dir.path().toStdString() + "/tessellane/password.key"; }

private:
    std::string Saved;
    QTemporaryDir Dir;
};

TEST(DataProtectionTest, ProtectedPasswordOpensForTheSameUserOnly)
{
    ConfigHome home;
    const std::string first = ProtectPassword("pa:ss wörd");
    const std::string second = ProtectPassword("pa:ss wörd");
    EXPECT_TRUE(IsProtectedPassword(first));
    EXPECT_NE(first, second); // a fresh nonce each time
    EXPECT_EQ(first.find("pa:ss"), std::string::npos);
    EXPECT_EQ(UnprotectPassword(first), "pa:ss wörd");
    EXPECT_EQ(UnprotectPassword(second), "pa:ss wörd");
    struct stat key {};
    ASSERT_EQ(stat(home.KeyFile().c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    ConfigHome otherUser;
    EXPECT_EQ(UnprotectPassword(first), "");
}

TEST(DataProtectionTest, PlainEmptyAndDamagedTexts)
{
    ConfigHome home;
    EXPECT_EQ(ProtectPassword(""), "");
    EXPECT_EQ(UnprotectPassword(""), "");
    EXPECT_EQ(UnprotectPassword("plain"), "plain");
    const std::string sealed = ProtectPassword("secret");
    std::string damaged = sealed;
    char& inCiphertext = damaged[damaged.size() - 8];
    inCiphertext = inCiphertext == 'A' ? 'B' : 'A';
    EXPECT_EQ(UnprotectPassword(damaged), "");
    EXPECT_EQ(UnprotectPassword(std::string(ProtectedPrefix) + "not base64!"), "");
    EXPECT_EQ(UnprotectPassword(ProtectedPrefix), "");
}

} // namespace
