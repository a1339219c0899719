#pragma once
// The main window's skin: the background picture, the four faces of each picture button, the
// program icon, and the button that draws them. The artwork is drawn by code here (no binary
// pictures in the repository); resources/art/tarvex-upgrader.svg is the same icon for the desktop.
#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <array>

namespace tarvex::gui {

inline constexpr int kBackgroundWidth = 650;
inline constexpr int kBackgroundHeight = 450;
inline constexpr int kButtonWidth = 79;
inline constexpr int kButtonHeight = 25;

// The status line: light text on dark grey, whatever it shows.
inline const QColor kStatusBackground(97, 97, 97);
inline const QColor kStatusText(230, 230, 230);

// U normal, D pressed, F focused, X disabled: the last letter of each face's name.
enum class ButtonFace { up, down, focus, disabled };
inline constexpr std::array<ButtonFace, 4> kButtonFaces = {ButtonFace::up, ButtonFace::down,
                                                           ButtonFace::focus, ButtonFace::disabled};

// "&START_U" for the caption "&START_" and the normal face.
QString face_name(const QString& caption, ButtonFace face);

// The pictures are drawn by code for the screen's device pixel ratio (2 at double scale), so
// they stay sharp: each image is `ratio` times the size in pixels, with that ratio set.
QImage draw_background(qreal ratio = 1);
// caption: "&START_", "&OPEN_" or "&EXIT_".
QImage draw_button_face(const QString& caption, ButtonFace face, qreal ratio = 1);
QImage draw_icon(int size);
QIcon program_icon();

// A button drawn with one picture per state: pressed, else focused, else disabled, else normal.
class SkinButton : public QAbstractButton {
  public:
    // The caption is also the button's text, so "&START_" gives it the Alt+S mnemonic.
    SkinButton(const QString& caption, QWidget* parent);
    QSize sizeHint() const override { return {kButtonWidth, kButtonHeight}; }
    ButtonFace current_face() const;
    const QImage& face_image(ButtonFace face) const {
        return faces_[static_cast<std::size_t>(face)];
    }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void draw_faces(qreal ratio);
    std::array<QImage, 4> faces_;
};

}  // namespace tarvex::gui
