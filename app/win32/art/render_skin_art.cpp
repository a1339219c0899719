// skin_art_render FOLDER: writes the Windows window's pictures and icon into FOLDER (the files
// committed in app/win32/art; run after a change of app/gui/skin.cpp, which skin_art_test finds).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "app/win32/art/skin_art.h"

// Returns 2 for a wrong argument count, 1 when a file cannot be encoded or written and 0
// otherwise. It stops at the first failure, and the files written before stay in the folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: skin_art_render FOLDER\n");
        return 2;
    }
    // The final 0 keeps a platform that the environment already names. It has to come before the
    // application object, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt is shown the program name alone, so FOLDER is not read as one of its arguments.
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    std::vector<QByteArray> icon_pngs;
    for (const auto& picture : tarvex::win32art::render_pictures()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.image.save(&buffer, "PNG")) {
            std::fprintf(stderr, "skin_art_render: cannot encode %s\n", qPrintable(picture.file));
            return 1;
        }
        // Collected in the order of icon_sizes(), by which make_icon_file pairs them.
        if (picture.file.startsWith(QStringLiteral("icon-"))) icon_pngs.push_back(png);
        QFile f(folder.filePath(picture.file));
        if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size()) {
            std::fprintf(stderr, "skin_art_render: cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    QFile ico(folder.filePath(QString::fromLatin1(tarvex::win32art::kIconFile)));
    const QByteArray bytes = tarvex::win32art::make_icon_file(icon_pngs);
    if (!ico.open(QIODevice::WriteOnly) || ico.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "skin_art_render: cannot write %s\n", qPrintable(ico.fileName()));
        return 1;
    }
    return 0;
}
