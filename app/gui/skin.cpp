#include "app/gui/skin.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tarvex::gui {

namespace {

// The program's palette: deep navy with a teal accent.
const QColor kNavy(16, 32, 58);
const QColor kNavyLight(34, 66, 110);
const QColor kTeal(0, 170, 190);
const QColor kPanel(230, 236, 244);

QFont sans(int pixel_size, int weight) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixel_size);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A handset standing up: body, screen, keypad dots and the stub antenna of a satellite phone.
void draw_handset(QPainter& p, const QRectF& body, const QColor& shell, const QColor& screen) {
    const qreal w = body.width();
    p.setPen(Qt::NoPen);
    p.setBrush(shell);
    p.drawRoundedRect(QRectF(body.right() - w * 0.32, body.top() - w * 0.55, w * 0.2, w * 0.7),
                      w * 0.06, w * 0.06);
    p.drawRoundedRect(body, w * 0.18, w * 0.18);
    p.setBrush(screen);
    p.drawRoundedRect(QRectF(body.left() + w * 0.14, body.top() + w * 0.18, w * 0.72, w * 0.62),
                      w * 0.06, w * 0.06);
    const qreal dot = w * 0.11;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawEllipse(QRectF(body.left() + w * (0.2 + col * 0.24),
                                 body.top() + w * (1.0 + row * 0.24), dot, dot));
}

}  // namespace

QString face_name(const QString& caption, ButtonFace face) {
    static const char letters[] = {'U', 'D', 'F', 'X'};
    return caption + QLatin1Char(letters[static_cast<int>(face)]);
}

// An image of `width` x `height` in the window's units, with one pixel for each pixel of a screen
// of this ratio: drawn there in the window's units, it is sharp at any scale.
QImage device_image(int width, int height, qreal ratio, QImage::Format format) {
    QImage img(qRound(width * ratio), qRound(height * ratio), format);
    img.setDevicePixelRatio(ratio);
    return img;
}

QImage draw_background(qreal ratio) {
    QImage img = device_image(kBackgroundWidth, kBackgroundHeight, ratio, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kBackgroundHeight);
    sky.setColorAt(0, kNavy);
    sky.setColorAt(1, kNavyLight);
    p.fillRect(QRect(0, 0, kBackgroundWidth, kBackgroundHeight), sky);

    // Everything below keeps clear of the top left (to y 185), where development mode's check
    // boxes show over plain sky.
    // An orbit sweeping behind the handset: the satellite half of the dual-mode phone.
    p.setPen(QPen(QColor(255, 255, 255, 40), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(-60, 190, 380, 240));
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(QRectF(219, 200, 12, 12));

    QRadialGradient glow(110, 320, 120);
    glow.setColorAt(0, QColor(0, 170, 190, 90));
    glow.setColorAt(1, QColor(0, 170, 190, 0));
    p.setBrush(glow);
    p.drawEllipse(QRectF(-10, 200, 240, 240));
    draw_handset(p, QRectF(70, 240, 80, 160), QColor(220, 228, 238), kNavy);

    // The logo at the top right: a click there opens the vendor's pages.
    p.setPen(Qt::white);
    p.setFont(sans(30, QFont::Bold));
    p.drawText(QRectF(373, 16, 250, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("QUORVEL"));
    p.setPen(kTeal);
    p.setFont(sans(13, QFont::Normal));
    p.drawText(QRectF(375, 54, 250, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tarvex Upgrader"));

    // The work panel behind the path field, the status line and the progress bar.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(200, 250, 440, 110), 10, 10);
    p.setPen(kPanel);
    p.setFont(sans(12, QFont::Bold));
    p.drawText(QRectF(212, 252, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Upgrade package"));
    p.setFont(sans(11, QFont::Normal));
    p.drawText(QRectF(212, 305, 80, 17), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Status"));
    p.drawText(QRectF(212, 322, 80, 17), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Progress"));

    p.setPen(QColor(200, 210, 225));
    p.setFont(sans(12, QFont::Normal));
    p.drawText(QRectF(290, 100, 340, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Connect the handset with its USB cable, choose the upgrade "
                              "package with OPEN and press START."));
    return img;
}

QImage draw_button_face(const QString& caption, ButtonFace face, qreal ratio) {
    QImage img = device_image(kButtonWidth, kButtonHeight, ratio, QImage::Format_RGB32);
    // The corners show the background's colour at the buttons' place.
    img.fill(kNavyLight.darker(105));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor top(52, 140, 200), bottom(20, 84, 140), text = Qt::white;
    int offset = 0;
    switch (face) {
        case ButtonFace::up:
            break;
        case ButtonFace::down:
            top = QColor(14, 64, 110);
            bottom = QColor(30, 110, 170);
            offset = 1;
            break;
        case ButtonFace::focus:
            top = QColor(70, 170, 225);
            bottom = QColor(26, 100, 160);
            break;
        case ButtonFace::disabled:
            top = QColor(130, 136, 146);
            bottom = QColor(96, 100, 108);
            text = QColor(170, 174, 180);
            break;
    }
    QLinearGradient g(0, 0, 0, kButtonHeight);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(QPen(face == ButtonFace::focus ? kTeal.lighter(140) : QColor(8, 24, 44), 1.5));
    p.drawRoundedRect(QRectF(1, 1, kButtonWidth - 2, kButtonHeight - 2), 6, 6);
    QString label = caption;
    label.remove(QLatin1Char('&'));
    label.remove(QLatin1Char('_'));
    p.setPen(text);
    p.setFont(sans(12, QFont::Bold));
    p.drawText(QRectF(offset, offset, kButtonWidth, kButtonHeight), Qt::AlignCenter, label);
    return img;
}

QImage draw_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, kNavyLight);
    g.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    draw_handset(p, QRectF(14, 22, 20, 36), QColor(220, 228, 238), kNavy);
    // The upgrade arrow.
    QPainterPath arrow;
    arrow.moveTo(46, 12);
    arrow.lineTo(58, 28);
    arrow.lineTo(50, 28);
    arrow.lineTo(50, 52);
    arrow.lineTo(42, 52);
    arrow.lineTo(42, 28);
    arrow.lineTo(34, 28);
    arrow.closeSubpath();
    p.setBrush(kTeal);
    p.drawPath(arrow);
    return img;
}

QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(draw_icon(size)));
    return icon;
}

SkinButton::SkinButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::StrongFocus);
    draw_faces(1);
    setFixedSize(kButtonWidth, kButtonHeight);
}

void SkinButton::draw_faces(qreal ratio) {
    for (ButtonFace f : kButtonFaces)
        faces_[static_cast<std::size_t>(f)] = draw_button_face(text(), f, ratio);
}

ButtonFace SkinButton::current_face() const {
    if (isDown()) return ButtonFace::down;
    if (hasFocus()) return ButtonFace::focus;
    if (!isEnabled()) return ButtonFace::disabled;
    return ButtonFace::up;
}

void SkinButton::paintEvent(QPaintEvent*) {
    // Drawn anew for the screen the window is on now (a move to a screen of another scale).
    if (faces_[0].devicePixelRatio() != devicePixelRatioF()) draw_faces(devicePixelRatioF());
    QPainter p(this);
    p.drawImage(rect(), face_image(current_face()));
}

}  // namespace tarvex::gui
