#pragma once
// The modem-port MMI upgrade: the image taken from the package is checked against the handset,
// then one run switches the handset into its download mode, erases its flash sectors, writes the
// image in 2048-byte blocks after a 64-byte head and resets it.
//
// The front end owns one ModemUpgrade per dialog. PrepareModemUpgrade and Start run on the
// front end's thread; RunModemUpgrade runs on a thread of its own (the terminal front end runs
// it in place) and ends exactly once, through its finish(): ModemReport::finished and a
// ModemRunEnd. Nothing here knows a window:
// everything the user sees goes through ModemReport.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_sink.h"
#include "modem/modem_port.h"

namespace tarvex {

// What the modem path shows. Calls come from the upgrade's thread; a GUI forwards them to its
// own thread.
class ModemReport {
  public:
    virtual ~ModemReport() = default;
    virtual void status(const std::string& text) = 0;
    // The progress bar, 0 to 100.
    virtual void progress(int position) = 0;
    // A message box with a warning icon, waited for.
    virtual void message(const ModemMessage& message) = 0;
    // The OK/Cancel question before a run (57360); true for OK.
    virtual bool confirm(int string_number) = 0;
    // OPEN and START together.
    virtual void controls(bool enabled) = 0;
    // START alone.
    virtual void start_enabled(bool enabled) = 0;
    // WM_USER_UPDATE_CONTROLS: the status field was changed by the run.
    virtual void update_controls() = 0;
    // The end of a run: completed (progress colour kModemDoneColour, the completion dialog) or
    // failed (its message has been shown). Exactly once per run.
    virtual void finished(bool completed) = 0;
};

// The progress bar's colour once a modem-port upgrade has completed (0x00BBGGRR).
inline constexpr std::uint32_t kModemDoneColour = 0x00C56A32;

// The image's model text and where it lies.
inline constexpr std::string_view kModemModelText = "Quorvel QZ New LCD";
inline constexpr std::size_t kModemModelOffset = 28;
// The boot signature: 11 bytes of the image from here; the handset reports 10.
inline constexpr std::size_t kBootSignatureOffset = 0x8000;
// An erase quicker than this did not erase: the handset holds each erase packet back while it
// erases, so a short erase means the packets went nowhere.
inline constexpr std::int64_t kMinimumEraseMs = 10000;

// The status line of a completed run, the path's final message.
inline constexpr std::string_view kModemCompletedText = "Upgrade completed";
// Texts of the modem path's own, for failures the string table has no entry for.
inline constexpr std::string_view kBinaryOpenFailText = "Binary file open Fail...!!!";
inline constexpr std::string_view kEraseTooShortText =
    "The handset did not take the time to erase its flash, so nothing was written.\r\n"
    "Please check your connection.";
inline constexpr std::string_view kWriteFailText =
    "The handset stopped taking the upgrade; it was not upgraded.\r\n"
    "Please check your connection.";

// What PrepareModemUpgrade concluded.
enum class PrepareResult {
    kNoImage,       // 57351 or the model check's message: START stays as it was
    kReady,         // image loaded; the handset takes it
    kSameVersion,   // 57353 shown; START enabled
    kLowerVersion,  // 57354 shown; START disabled
    kOtherEdition,  // 57355 shown; START disabled
    kNoHandset,     // the handset could not be asked; its message shown
};

// The version fields compared between handset and image.
struct ModemVersionRecord {
    std::array<std::uint8_t, 13> text{};  // the first 13 bytes of the version text
    std::array<std::uint8_t, 11> field_a{};
    std::array<std::uint8_t, 8> field_b{};
};

// What a modem-port image holds, read without a handset (also for tarvex inspect).
struct ModemImageInfo {
    std::int64_t length = 0;
    bool model_ok = false;  // kModemModelText at kModemModelOffset
    std::string model;      // the 18 bytes there, as they are
    bool has_record = false;
    std::size_t record_offset = 0;  // of "QZ_"
    std::array<std::uint8_t, 17> version_text{};
    std::array<std::uint8_t, 11> field_a{};
    std::array<std::uint8_t, 8> field_b{};
    std::array<std::uint8_t, 10> nv{};
    std::array<std::uint8_t, 11> boot{};
    int sector_count = 0;  // SectorIndex(length)
};
ModemImageInfo ParseModemImage(const std::vector<std::uint8_t>& image);

// How a modem-port run ended: the one value its finish() gives.
struct ModemRunEnd {
    enum class Outcome {
        kCompleted,  // the handset has the image (ModemReport::finished(true))
        kFailed,     // a step failed; what it had to say has been shown
        kCancelled,  // the job was cancelled (the window closed, Ctrl-C): it ended at its next step
    };
    Outcome outcome = Outcome::kFailed;
    bool completed() const { return outcome == Outcome::kCompleted; }
};

class ModemUpgrade {
  public:
    ModemUpgrade(ModemPort& port, ModemReport& report, LogSink& log);
    ModemUpgrade(const ModemUpgrade&) = delete;
    ModemUpgrade& operator=(const ModemUpgrade&) = delete;

    // The front end has run the package opener; image_path is the modem-port image it prepared.
    PrepareResult PrepareModemUpgrade(const std::string& image_path);
    // START on the modem path, up to the start of the run: true when RunModemUpgrade is to run
    // next. skip_confirm: the dialog's flag that skips the question once.
    [[nodiscard]] bool Start(bool skip_confirm = false);
    // The run, to its one end (ModemReport::finished is called once, from finish()).
    ModemRunEnd RunModemUpgrade();

    // The run's steps that a test drives alone; each shows its own message when it fails.
    [[nodiscard]] bool CheckBootArea();  // false: no image, or no port
    [[nodiscard]] bool EraseSectors();   // false: not done, or quicker than kMinimumEraseMs
    [[nodiscard]] bool WriteImage();     // false: not every byte taken

    // What the preparation found.
    bool image_loaded() const { return m_bImageLoaded; }
    bool incompatible() const { return m_bIncompatible; }  // the image has no version record
    int sector_count() const { return m_nSectorCount; }
    bool boot_erase() const { return m_bBootErase; }
    bool forced_boot_erase() const { return m_bForcedBootErase; }

  private:
    bool CheckMmiMode();       // true when no "EK"
    bool CheckDownloadMode();  // true when no "DW_VER"
    void CheckNvVersion();
    void ShowModemProgress(std::int64_t position, std::int64_t total);

    bool read_image(std::vector<std::uint8_t>* out);
    bool query(std::uint32_t argument);
    // The failure of a step of the run that has a message: the port closed, the message shown,
    // then finish().
    ModemRunEnd fail(const ModemMessage& message);
    // The run's one end: the port closed, the controls back after a failure, the report's
    // finished() called, and the outcome (a failure while cancelled is kCancelled).
    ModemRunEnd finish(bool completed);
    void log(const std::string& text, std::uint32_t colour = colour::kBlack);
    PrepareResult compare_versions();

    ModemPort& port_;
    ModemReport& report_;
    LogSink& log_;
    int bar_ = 0;

    // The dialog's fields and the path's flags.
    std::string m_strImagePath;
    std::int64_t m_nImageLength = 0;
    bool m_bImageLoaded = false;
    bool m_bIncompatible = false;
    int m_nSectorCount = 0;
    int m_nPhase = 0;
    bool m_bMmiMode = false;
    bool m_bNvUpdate = false;
    bool m_bBootErase = false;
    bool m_bForcedBootErase = false;

    ModemVersionRecord image_record_;
    std::array<std::uint8_t, 10> image_nv_{};
    std::array<std::uint8_t, 11> image_boot_{};
    ModemVersionRecord handset_record_;
    std::array<std::uint8_t, 10> handset_boot_{};
};

}  // namespace tarvex
