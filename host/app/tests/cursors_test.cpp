// The cursors the kernel hands plug-ins by type: the system's cross, hand and arrow, and the
// program's own "Rect", "PeakR" and "PeakL" pictures with their hot spots.
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QPixmap>

#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;

TEST(Cursors, TypesGiveTheSystemCursorsAndTheProgramsOwnPictures) {
    const std::string folder = test::MakeProgramFolder("cursors", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    auto cursor = [&](std::int32_t type) {
        CursorHandle h = nullptr;
        EXPECT_EQ(run.app->kernel()->GetCursor(type, &h), kOk);
        return static_cast<QCursor*>(h);
    };
    struct System {
        std::int32_t type;
        Qt::CursorShape shape;
    } systems[] = {
        {2, Qt::CrossCursor}, {7, Qt::PointingHandCursor}, {5, Qt::ArrowCursor}, {0, Qt::ArrowCursor}};
    for (const System& s : systems) {
        const QCursor* c = cursor(s.type);
        ASSERT_NE(c, nullptr) << s.type;
        EXPECT_EQ(c->shape(), s.shape) << s.type;
    }
    // 8 "Rect", 9 "PeakR", 10 "PeakL": pictures of their own, hot spot at the cross's centre.
    std::vector<QImage> pictures;
    for (std::int32_t type : {8, 9, 10}) {
        const QCursor* c = cursor(type);
        ASSERT_NE(c, nullptr) << type;
        EXPECT_EQ(c->shape(), Qt::BitmapCursor) << type;
        EXPECT_EQ(c->pixmap().size(), QSize(32, 32)) << type;
        EXPECT_EQ(c->hotSpot(), QPoint(15, 15)) << type;
        const QImage image = c->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // The hot spot is on the cross's black line; a corner is see-through.
        EXPECT_EQ(image.pixel(15, 15), qRgba(0, 0, 0, 255)) << type;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << type;
        pictures.push_back(image);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_NE(pictures[0], pictures[2]);
}
