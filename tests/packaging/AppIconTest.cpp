// The application icon compiled into the program: every rendered size is there and drawn.
#include "AppIcon.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace
{

using codavel::appIcon;
using codavel::kAppIconSizes;

std::string sizesText(const QList<QSize>& sizes)
{
    std::string text;
    for (const QSize& size : sizes)
        text += std::to_string(size.width()) + "x" + std::to_string(size.height()) + " ";
    return text;
}

TEST(AppIcon, OffersEveryRenderedSizeExactly)
{
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    QList<QSize> expected;
    for (int size : kAppIconSizes)
        expected.append(QSize(size, size));
    EXPECT_EQ(sizesText(icon.availableSizes()), sizesText(expected));
}

// The listed sizes are the ones asked for; only the images show that each file is drawn.
TEST(AppIcon, EachSizeIsAPictureOfThatSize)
{
    const QIcon icon = appIcon();
    for (int size : kAppIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The page leaves the corners clear and covers the middle; a blank or fully opaque
        // rendering fails one of the two.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
