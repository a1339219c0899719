/*
 * An event filter on the application object watches widgets being shown or retitled and, for a
 * top-level one with an empty title, writes zero-length values into its native name properties
 * over Qt's own XCB connection. Reading a title back uses the same connection and falls back to
 * the widget's own title when there is none. The filter is the only lasting state, and it is found
 * again by its object name.
 */
#include "app/gui/window_titles.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tarvex::gui {

namespace {

// Null without an application object or when Qt runs on a platform other than X11. The connection
// belongs to Qt, so callers must not close it.
xcb_connection_t* x11_connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply, so each call costs a round trip. The 0 passed to xcb_intern_atom
// has a missing atom created instead of reported as none.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

void empty_native_title(QWidget* window) {
    xcb_connection_t* c = x11_connection();
    // internalWinId, unlike winId, does not force a native window into being; it gives 0 while
    // there is none.
    const WId id = window->internalWinId();
    if (!c || id == 0) return;
    const auto w = static_cast<xcb_window_t>(id);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (net_wm_name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_name, utf8, 8, 0, "");
    // XCB only buffers the requests above; the flush sends them now without waiting for an answer.
    xcb_flush(c);
}

const QString kName = QStringLiteral("tarvex-empty-title-keeper");

class EmptyTitleKeeper : public QObject {
  public:
    explicit EmptyTitleKeeper(QObject* parent) : QObject(parent) { setObjectName(kName); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show comes after Qt made the native window (and titled it) and before it is mapped,
        // so the window manager never sees the name.
        if ((event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange) &&
            watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->windowTitle().isEmpty()) empty_native_title(w);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void keep_empty_titles_empty() {
    // Found by name: the class has no meta-object of its own to be found by.
    if (!qApp || qApp->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
    qApp->installEventFilter(new EmptyTitleKeeper(qApp));
}

QString native_title(QWidget* window) {
    xcb_connection_t* c = x11_connection();
    const WId id = window->internalWinId();
    if (!c || id == 0) return window->windowTitle();
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
    // The length 1024 counts 32-bit units, so at most 4096 bytes of the title are read.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, static_cast<xcb_window_t>(id), net_wm_name, XCB_ATOM_ANY, 0, 1024),
        nullptr);
    if (!reply) return {};
    const QString title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                            xcb_get_property_value_length(reply));
    std::free(reply);
    return title;
}

}  // namespace tarvex::gui
