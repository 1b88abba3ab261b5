#include "JobTestSupport.h"
#include "ShortTimeBounds.h"
#include "single.h"

#include <QTimer>

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;

// The job runs at zoom 6, the single tile is asked at zoom 12: the key's
// length tells the two kinds of request apart.
constexpr size_t JobKeyLength = 6;
constexpr std::chrono::milliseconds JobTileDelay{10};
// A second of the request bounds lasts 100 ms: the single tile's 60 s end after 6 s.
constexpr int MillisecondsPerBoundSecond = 100;
constexpr int SamplingIntervalMs = 50;

size_t KeyLength(const std::string& path)
{
    const size_t keyStart = std::char_traits<char>::length("/tiles/h");
    return path.find(".jpeg") - keyStart;
}

// What the job has done so far, seen from the GUI thread.
struct TJobProgress {
    size_t TileRequests = 0;
    int Ticks = 0;
    size_t LogLines = 0;
};

class SingleTileDuringJob : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        Form1 = Form.get();
        Server.SetScript([](const HttpRequest& request) {
            if (KeyLength(request.Path) != JobKeyLength)
                return HttpReply::NeverAnswered();
            HttpReply reply = HttpReply::Tile(request);
            reply.Delay = JobTileDelay;
            return reply;
        });
    }

    void TearDown() override
    {
        Form1 = nullptr;
        JobTest::TearDown();
    }

    size_t RequestsWithKeyLength(bool jobTiles) const
    {
        const std::vector<std::string> paths = TileRequests();
        return static_cast<size_t>(std::count_if(paths.begin(), paths.end(), [jobTiles](const std::string& path) {
            return (KeyLength(path) == JobKeyLength) == jobTiles;
        }));
    }

    TJobProgress Progress() const { return {RequestsWithKeyLength(true), TimerTicks, LogLines().size()}; }

    bool HasBox(const std::string& text) const
    {
        return std::any_of(Boxes.begin(), Boxes.end(), [&](const TMessageBoxRecord& box) { return box.Text == text; });
    }
};

TEST_F(SingleTileDuringJob, TheJobGoesOnWhileTheSingleTileRequestWaits)
{
    const test_support::ShortTimeBounds shortBounds(MillisecondsPerBoundSecond);
    Enter({.Left = "-170", .Right = "170", .Top = "80", .Bottom = "-80", .Zoom = "6", .Threads = "2"});
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    ASSERT_NO_FATAL_FAILURE(WaitFor([this] { return RequestsWithKeyLength(true) > 0; }));

    // Samples taken by the GUI thread while the unanswered request is out.
    std::vector<TJobProgress> whileWaiting;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        if (RequestsWithKeyLength(false) > 0)
            whileWaiting.push_back(Progress());
    });
    sampler.start(SamplingIntervalMs);

    TfrmSingle dialog;
    Control<QLineEdit>(dialog, "Edit1")->setText(QStringLiteral("1"));
    Control<QLineEdit>(dialog, "Edit2")->setText(QStringLiteral("1"));
    Control<QLineEdit>(dialog, "Edit3")->setText(QStringLiteral("12"));
    Control<QLineEdit>(dialog, "Edit6")->setText(QString::fromStdString(SaveFolder()));
    Control<QPushButton>(dialog, "Button1")->click();
    sampler.stop();

    EXPECT_EQ(RequestsWithKeyLength(false), 1u);
    EXPECT_TRUE(HasBox("Failed to get the image.")) << "the request's bound ends it";
    ASSERT_GE(whileWaiting.size(), 2u) << "the GUI thread served nothing while the request waited";
    const TJobProgress& first = whileWaiting.front();
    const TJobProgress& last = whileWaiting.back();
    EXPECT_GT(last.TileRequests, first.TileRequests) << "the job's tiles stopped";
    EXPECT_GT(last.LogLines, first.LogLines) << "the workers' log lines stopped";
    EXPECT_GE(last.Ticks - first.Ticks, 2) << "the job's timer stopped";
    EXPECT_EQ(Caption(), "Stop") << "the job must outlast the request for the test to show anything";
}

} // namespace
