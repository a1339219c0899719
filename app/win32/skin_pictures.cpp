/*
 * Turns PNG resources into GDI bitmaps already at the size a screen density needs, so that drawing
 * is a plain copy. Loading takes the target sizes from the window layout, decodes picture by
 * picture and replaces the held set only once the whole new one exists. Lookup uses the same
 * button table and slot arithmetic that loading filled the set with. A change of density needs
 * another load, since nothing is scaled while drawing.
 */
#include "app/win32/skin_pictures.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <utility>

#include "app/win32/resource_ids.h"
#include "app/win32/window_layout.h"

namespace tarvex::win32 {

namespace {

// Owns one COM reference and releases it at the end of its scope, which covers the early returns
// in decode(). out() does not release what is already held, so it must be used on an empty pointer
// only.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

struct Button {
    int control;
    int first_picture;
};
// A row's position fixes its slots in faces_: row 1, Open, has slots 4 to 7. A row's four pictures
// are numbered consecutively from first_picture, in the order of Face.
constexpr Button kButtons[] = {{IDC_START, IDP_START}, {IDC_OPEN, IDP_OPEN}, {IDC_EXIT, IDP_EXIT}};

std::wstring hresult_text(const wchar_t* what, int resource, HRESULT hr) {
    wchar_t text[160];
    wsprintfW(text, L"%s of picture %d failed (0x%08lX)", what, resource,
              static_cast<unsigned long>(hr));
    return text;
}

// Decodes PNG resource `resource` and scales it to width x height (the picture's own size at 96
// dpi, scaled): a 32-bit top-down DIB section.
HBITMAP decode(IWICImagingFactory* factory, HINSTANCE instance, int resource, int width, int height,
               std::wstring* error) {
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        *error = hresult_text(L"Finding", resource, HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    ComPtr<IStream> stream;
    stream.p = SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(instance, found));
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    ComPtr<IWICBitmapScaler> scaler;
    // From here each step runs only if the one before succeeded, so the first failure's code is
    // the one reported.
    HRESULT hr = stream.p ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad,
                                              decoder.out());
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.out());
    // Four bytes per pixel in blue, green, red order match the 32-bit DIB made below, so the rows
    // can be copied straight into it.
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                   nullptr, 0, WICBitmapPaletteTypeCustom);
    IWICBitmapSource* source = converter.p;
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = converter->GetSize(&w, &h);
    if (SUCCEEDED(hr) && (static_cast<int>(w) != width || static_cast<int>(h) != height)) {
        hr = factory->CreateBitmapScaler(scaler.out());
        if (SUCCEEDED(hr))
            hr = scaler->Initialize(converter.p, static_cast<UINT>(width),
                                    static_cast<UINT>(height), WICBitmapInterpolationModeFant);
        source = scaler.p;
    }
    if (FAILED(hr)) {
        *error = hresult_text(L"Decoding", resource, hr);
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as WIC gives the rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap) {
        *error = hresult_text(L"A bitmap", resource, HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    // Rows of 32-bit pixels need no padding: 79 pixels take 316 bytes.
    const UINT stride = static_cast<UINT>(width) * 4;
    hr = source->CopyPixels(nullptr, stride, stride * static_cast<UINT>(height),
                            static_cast<BYTE*>(pixels));
    if (FAILED(hr)) {
        // The bitmap passes to the caller only on success, so a failed copy has to delete it here.
        DeleteObject(bitmap);
        *error = hresult_text(L"Copying", resource, hr);
        return nullptr;
    }
    return bitmap;
}

}  // namespace

SkinPictures::~SkinPictures() {
    release();
}

void SkinPictures::release() {
    if (background_) DeleteObject(background_);
    background_ = nullptr;
    for (HBITMAP& b : faces_) {
        if (b) DeleteObject(b);
        b = nullptr;
    }
}

bool SkinPictures::load(HINSTANCE instance, int dpi, std::wstring* error) {
    ComPtr<IWICImagingFactory> factory;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(factory.out()));
    if (FAILED(hr)) {
        *error = hresult_text(L"Starting WIC for the pictures", 0, hr);
        return false;
    }
    // At 120 dpi the pressed face of Open is resource 170 + 1 + 1000 = 1171.
    const int offset = wants_double_pictures(dpi) ? IDP_DOUBLE : 0;
    HBITMAP background =
        decode(factory.p, instance, IDP_BACKGROUND + offset, scale_to_dpi(kClientWidth, dpi),
               scale_to_dpi(kClientHeight, dpi), error);
    if (!background) return false;
    std::array<HBITMAP, 12> faces{};
    bool ok = true;
    for (std::size_t b = 0; b < std::size(kButtons) && ok; ++b)
        for (int f = 0; f < 4 && ok; ++f) {
            // Sizes come from scaled edges and may differ by a pixel between buttons of equal
            // width: at 120 dpi Start is 99 pixels wide and Open 98.
            const Rect place = place_of(kButtons[b].control, dpi);
            faces[b * 4 + static_cast<std::size_t>(f)] =
                decode(factory.p, instance, kButtons[b].first_picture + f + offset, place.width,
                       place.height, error);
            ok = faces[b * 4 + static_cast<std::size_t>(f)] != nullptr;
        }
    // Slots not reached, and the one that failed, are still null, hence the test before each
    // delete.
    if (!ok) {
        DeleteObject(background);
        for (HBITMAP bitmap : faces)
            if (bitmap) DeleteObject(bitmap);
        return false;
    }
    // Nothing can fail from here on, so the old bitmaps are given up only now.
    release();
    background_ = background;
    faces_ = faces;
    dpi_ = dpi;
    return true;
}

// Pressed Open is slot 1 * 4 + 1 = 5. The result is null for a button outside the table or before
// the first successful load, and draw_bitmap() ignores null. The bitmap stays owned by this
// object, and a later successful load deletes it.
HBITMAP SkinPictures::face(int button, Face face) const {
    for (std::size_t b = 0; b < std::size(kButtons); ++b)
        if (kButtons[b].control == button) return faces_[b * 4 + static_cast<std::size_t>(face)];
    return nullptr;
}

void draw_bitmap(HDC dc, HBITMAP bitmap, int x, int y) {
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(source, bitmap);
    BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
    // The bitmap is taken out of the memory context before that is deleted, as GDI cannot delete a
    // bitmap that is still selected into one.
    SelectObject(source, previous);
    DeleteDC(source);
}

}  // namespace tarvex::win32
