#pragma once
// The skin's pictures for one screen density: the PNG resources (rendered from the skin, see
// art/skin_art.h) decoded through WIC and scaled to the window's pixels, as bitmaps GDI draws.
#include <array>
#include <string>

#include "app/win32/windows_api.h"

namespace tarvex::win32 {

// U normal, D pressed, F focused, X disabled.
enum class Face { up = 0, down = 1, focus = 2, disabled = 3 };

class SkinPictures {
  public:
    SkinPictures() = default;
    ~SkinPictures();
    SkinPictures(const SkinPictures&) = delete;
    SkinPictures& operator=(const SkinPictures&) = delete;

    // Decodes every picture for `dpi`, replacing those held; false with *error (and the old
    // pictures kept) when one cannot be read. COM must be initialised on the calling thread.
    [[nodiscard]] bool load(HINSTANCE instance, int dpi, std::wstring* error);

    HBITMAP background() const { return background_; }
    // button: IDC_START, IDC_OPEN or IDC_EXIT.
    HBITMAP face(int button, Face face) const;
    int dpi() const { return dpi_; }

  private:
    void release();
    HBITMAP background_ = nullptr;
    std::array<HBITMAP, 12> faces_{};
    int dpi_ = 0;
};

// Draws `bitmap` at x, y of `dc` (its whole size).
void draw_bitmap(HDC dc, HBITMAP bitmap, int x, int y);

}  // namespace tarvex::win32
