// The Windows window's pictures are committed (the cross build has no Qt to draw them): each must
// equal, pixel for pixel, what the skin draws today, and the icon file must be made of the
// committed icon pictures. When this fails after a change of the skin, render them again:
//   build/app/win32/skin_art_render app/win32/art
#include "app/win32/art/skin_art.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <cstdlib>

namespace tarvex::win32art {
namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "skin_art_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

QByteArray committed(const QString& file) {
    QFile f(QDir(QStringLiteral(TARVEX_ART_DIR)).filePath(file));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

TEST(SkinArt, CommittedPicturesEqualTheSkin) {
    application();
    const auto pictures = render_pictures();
    ASSERT_FALSE(pictures.empty());
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.file.toStdString());
        QImage file;
        ASSERT_TRUE(file.loadFromData(committed(p.file), "PNG")) << "missing or unreadable";
        EXPECT_EQ(file.size(), p.image.size());
        EXPECT_TRUE(file.convertToFormat(p.image.format()) == p.image)
            << "differs from the skin: run skin_art_render app/win32/art";
    }
}

TEST(SkinArt, DoubleScalePicturesAreTwiceTheSize) {
    application();
    QMap<QString, QSize> sizes;
    for (const Picture& p : render_pictures()) sizes[p.file] = p.image.size();
    EXPECT_EQ(sizes.value(QStringLiteral("background.png")), QSize(650, 450));
    EXPECT_EQ(sizes.value(QStringLiteral("background@2x.png")), QSize(1300, 900));
    EXPECT_EQ(sizes.value(QStringLiteral("exit_X.png")), QSize(79, 25));
    EXPECT_EQ(sizes.value(QStringLiteral("exit_X@2x.png")), QSize(158, 50));
}

TEST(SkinArt, IconFileIsMadeOfTheCommittedIconPictures) {
    std::vector<QByteArray> pngs;
    for (int size : icon_sizes()) {
        pngs.push_back(committed(QStringLiteral("icon-%1.png").arg(size)));
        ASSERT_FALSE(pngs.back().isEmpty()) << size;
    }
    const QByteArray ico = committed(QString::fromLatin1(kIconFile));
    EXPECT_TRUE(ico == make_icon_file(pngs));
    // The directory's first entry: 16 x 16, 32 bits, its PNG right after the directory.
    ASSERT_GT(ico.size(), 22);
    EXPECT_EQ(ico[6], 16);
    EXPECT_EQ(ico[12], 32);
    EXPECT_EQ(ico.mid(6 + 16 * static_cast<int>(pngs.size()), 4), QByteArray("\x89PNG"));
}

TEST(SkinArt, NoStalePictureIsCommitted) {
    application();
    QSet<QString> rendered;
    for (const Picture& p : render_pictures()) rendered.insert(p.file);
    const QStringList files =
        QDir(QStringLiteral(TARVEX_ART_DIR)).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString& f : files) EXPECT_TRUE(rendered.contains(f)) << f.toStdString();
    EXPECT_EQ(files.size(), rendered.size());
}

}  // namespace
}  // namespace tarvex::win32art
