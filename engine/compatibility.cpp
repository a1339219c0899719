/*
 * Decides in one pass whether the loaded image may go to the handset and which part of it is sent.
 * The boot letters are classed first and the stack versions logged. The boot-loader check then
 * either refuses or picks the extent, and the type verdict and the MMI check follow. The steps
 * share one result that gathers extent, segment count and posted messages, so their order matters:
 * a later step can replace the extent an earlier one chose. A refusal ends the pass at once.
 */
#include "engine/compatibility.h"

#include <cstdio>
#include <string>
#include <tuple>

#include "core/messages.h"
#include "core/string_ids.h"
#include "core/system_texts.h"
#include "engine/frame.h"

namespace tarvex {
namespace {

// Serves a single decision. It keeps references to the input, the log and the hooks, so all three
// must outlive it. The result builds up while the checks run, and a second run() on the same
// object would append to the strings already posted.
class Decision {
  public:
    Decision(const CompatibilityInput& in, LogSink& log, const CompatibilityHooks& hooks)
        : in_(in), log_(log), hooks_(hooks) {}

    // By the time the switch is reached, check_bsp_version has required both records to be valid
    // with equal boot letters. That narrows the verdicts there: kTypeChange then stands for 'C' on
    // both sides, and kTypeRefused for equal letters outside A to C.
    CompatibilityDecision run() {
        const int type = check_type();
        check_stack_version();
        if (!check_bsp_version()) {
            log("@@check_bsp_version false\n", colour::kRed);
            return refuse();
        }
        // Must follow check_bsp_version, which has just set an extent of its own: this replaces it
        // with the whole image in setup mode 1. The flag does not lift a boot-loader refusal,
        // since that has already returned.
        if (in_.force_boot) {
            log("Bootloader 강제 업그레이드\n", colour::kRed);
            take_whole_image();
        }
        switch (type) {
            case kTypeSame:
                // A handset in emergency mode skips the MMI check altogether, so its versions are
                // not compared and the user is not asked.
                if (!in_.sw[kSwHandset].emergency && !check_mmi_version()) {
                    // With the forced upgrade a failed MMI check is only logged, and the run goes
                    // on with the extent already chosen.
                    if (!in_.force_mmi) {
                        log("@@check_mmi_version false\n", colour::kRed);
                        return refuse();
                    }
                    log("@@강제 업그레이드 합니다\n", colour::kRed);
                }
                break;
            case kTypeChange:
                post(BTN_DISABLE, IDS_INCOMPATIBLE_TYPE_CHANGE);
                break;
            default:  // kTypeRefused
                // Development mode turns this refusal into a notice. The message goes out with
                // BTN_DISABLE because the run continues, whereas the refusal uses BTN_ENABLE to
                // hand the controls back.
                if (!in_.dev_mode) {
                    post(BTN_ENABLE, IDS_INCOMPATIBLE_REFUSED);
                    return refuse();
                }
                post(BTN_DISABLE, IDS_INCOMPATIBLE_DEV_CONTINUE);
                break;
        }
        result_.proceed = true;
        return result_;
    }

  private:
    // The type of each side by its boot letter: A Normal, B PTT, C GL.
    int check_type() {
        const bsp_version_s& image = in_.bsp[0];
        const bsp_version_s& handset = in_.bsp[1];
        // Logs one line for each invalid record, so two when both are. The verdict returned here
        // does not get as far as the switch in run(), because check_bsp_version refuses the same
        // case first.
        if (!image.valid || !handset.valid) {
            for (const auto* record : {&image, &handset}) {
                if (!record->valid)
                    log("\nQuorvel_QZ Base Miss match, check BINARY\n", colour::kRed);
            }
            return kTypeChange;
        }
        log("Type information\n", colour::kRed);
        static constexpr const char* kHandsetType[] = {"Normal -> ", "PTT -> ", "GL -> "};
        static constexpr const char* kImageType[] = {" -> Normal", " -> PTT", " -> GL"};
        // Guards the table lookups below: 'A' to 'C' become indexes 0 to 2, and any other letter
        // would read outside the arrays.
        const auto known = [](std::int32_t boot) { return boot >= 'A' && boot <= 'C'; };
        if (known(handset.boot)) log(kHandsetType[handset.boot - 'A'], colour::kRed);
        if (known(image.boot)) log(kImageType[image.boot - 'A'], colour::kRed);
        // Boot letters beyond the three types name a type this program has no rule for.
        if (!known(handset.boot) || !known(image.boot)) {
            log("type not in the type table\n", colour::kRed);
            return kTypeRefused;
        }
        // Two 'C' sides do not count as the same type: A/A and B/B give kTypeSame, while C/C falls
        // through to kTypeChange and so does not reach the MMI check.
        const bool same = image.boot == handset.boot && image.boot != 'C';
        if (same) return kTypeSame;
        log("type change not allowed\n", colour::kRed);
        return kTypeChange;
    }

    // Logged only: the decision goes on whatever it finds.
    void check_stack_version() {
        const sw_version_s& image = in_.sw[kSwImageStack];
        const sw_version_s& handset = in_.sw[kSwHandset];
        if (in_.force_stack) {
            log("Stack 강제 업그레이드\n", colour::kRed);
            return;
        }
        // Tested before validity, so an emergency handset does not also log an unknown stack
        // version.
        if (handset.emergency) {
            log("Quorvel QZ EMERGENCY boot mode\n", colour::kBlack);
            return;
        }
        if (!image.valid || !handset.valid) {
            if (!image.valid && !handset.valid) {
                log("Quorvel QZ stack version and Binary stack version is unknown. Can't Upgrade\n",
                    colour::kBlack);
            } else if (handset.valid) {
                log("Binary stack version is unknown. Can't Upgrade. Check Binary image\n",
                    colour::kBlack);
            } else {
                log("Quorvel QZ stack version is unknown. Can't Upgrade. contact VORN\n",
                    colour::kBlack);
            }
            return;
        }
        logf(colour::kRed, "binary stack ver [%d][%d][%d]\n", image);
        logf(colour::kRed, "target stack ver [%d][%d][%d]\n", handset);
        if (version_of(image) < version_of(handset)) {
            if (in_.dev_mode) {
                log("Development mode enable. force down-grade", colour::kRed);
            } else {
                log("S/W version is lower than Binary version. Downgrade is not allowed\n",
                    colour::kBlack);
            }
        }
    }

    // Returns false after posting one message for the first check that fails, and true once an
    // extent is set. The checks run from identity to version: validity, kind, model, boot letter,
    // hardware digits, then the major number. The later comparisons mean something only when the
    // earlier fields agree.
    bool check_bsp_version() {
        const bsp_version_s& image = in_.bsp[0];
        const bsp_version_s& handset = in_.bsp[1];
        const int enable = in_.dev_mode ? BTN_DISABLE : BTN_ENABLE;
        if (!image.valid || !handset.valid) {
            if (!image.valid && !handset.valid) {
                post(enable, IDS_INCOMPATIBLE_BOTH_BOOT_UNKNOWN);
                log("Quorvel_QZ Bootloader version and Binary Bootloader version is unknown. "
                    "Can't Upgrade\n",
                    colour::kBlack);
            } else if (handset.valid) {
                post(enable, IDS_INCOMPATIBLE_BINARY_BOOT_UNKNOWN);
                log("Binary Bootloader version is unknown. Can't Upgrade. Check Binary image\n",
                    colour::kBlack);
            } else {
                post(enable, IDS_INCOMPATIBLE_HANDSET_BOOT_UNKNOWN);
                log("Quorvel_Solvik Bootloader version is unknown. Can't Upgrade. Reboot and "
                    "reconnect Quorvel Solvik and try again\n",
                    colour::kBlack);
            }
            return false;
        }
        if (image.kind != handset.kind) {
            post(enable, IDS_INCOMPATIBLE_KIND);
            log("\nQuorvel_QZ Base Miss match, check BINARY\n", colour::kBlack);
            return false;
        }
        if (image.model != handset.model) {
            post(enable, IDS_INCOMPATIBLE_MODEL);
            log("Quorvel_QZ standard information Miss match, check BINARY\n", colour::kBlack);
            return false;
        }
        if (image.boot != handset.boot) {
            post(enable, IDS_INCOMPATIBLE_BOOT_TYPE);
            log("Quorvel_QZ type Miss match, check BINARY\n", colour::kBlack);
            return false;
        }
        // Stops at the first differing position and logs its index, 0 to 6, so further differences
        // go unreported.
        for (int i = 0; i < 7; ++i) {
            if (image.ext[static_cast<std::size_t>(i)] !=
                handset.ext[static_cast<std::size_t>(i)]) {
                post(enable, IDS_HW_UPGRADE_REQUIRED);
                logf(colour::kRed, "Quorvel_QZ H/W[%d] is miss-match. H/W upgrade is required \n",
                     i);
                return false;
            }
        }
        if (image.major != handset.major) {
            logf(colour::kRed, "Binary[BootVer]=%d\tTarget[BootVer]=%d\n",
                 static_cast<int>(image.major), static_cast<int>(handset.major));
            // A newer boot loader in the package needs the boot-loader area sent too, so the whole
            // image is taken. This returns before the size check below, which matters only when
            // that area is left out. Image 3 against handset 2 ends here; 2 against 3 is refused
            // as a downgrade.
            if (image.major > handset.major) {
                take_whole_image();
                return true;
            }
            post(enable, IDS_BOOTLOADER_DOWNGRADE);
            log("Quorvel_QZ Bootloader version is higher than BINARY version. Downgrade is not "
                "allowed\n",
                colour::kBlack);
            return false;
        }
        // An image that ends inside the boot-loader area has no stack area to send.
        if (in_.image.size() <= kBootLoaderAreaSize) {
            post(enable, IDS_WRONG_BINARY);
            logf(colour::kRed, "image of %d bytes has no stack area\n",
                 static_cast<int>(in_.image.size()));
            return false;
        }
        // The size check above keeps this offset inside the image and leaves at least one byte to
        // send. An image of 0x100000 bytes leaves 0xC0000, which is 12 segments, in setup mode 0.
        set_extent(in_.image.subspan(kBootLoaderAreaSize), 0);
        logf(colour::kRed, system_text::kStackAreaOnly, result_.segment_count);
        return true;
    }

    // Returns false for unknown or unlike versions, for a downgrade outside development mode, and
    // when the user declines an equal version. It does not touch the extent. run() decides whether
    // a false ends the pass.
    bool check_mmi_version() {
        const sw_version_s& image = in_.sw[kSwImageMmi];
        const sw_version_s& handset = in_.sw[kSwHandsetSystem];
        // Under the forced MMI upgrade the refusal below is overruled and the transfer goes on:
        // its message must not give the dialog its controls back in the middle of the run.
        const int enable = in_.force_mmi ? BTN_DISABLE : BTN_ENABLE;
        // Edition and flavour must match before the numbers are compared; a difference is reported
        // with the same message as an unreadable version.
        if (!image.valid || !handset.valid || image.edition != handset.edition ||
            image.flavour != handset.flavour) {
            post(enable, IDS_VERSIONS_UNKNOWN);
            return false;
        }
        logf(colour::kRed, "binary mmi ver [%d][%d][%d]\n", image);
        logf(colour::kRed, "target mmi ver [%d][%d][%d]\n", handset);
        if (version_of(image) < version_of(handset)) {
            if (in_.dev_mode) {
                log("Development mode enable. force down-grade", colour::kRed);
                return true;
            }
            post(enable, IDS_SW_LOWER_VERSION);
            log("MMI version is lower than Binary version. Downgrade is not allowed\n",
                colour::kBlack);
            return false;
        }
        // Equal versions are put to the user, in development mode as well. Without a hook the
        // answer counts as no. A "no" posts no string, so posted_strings gains nothing from this
        // path.
        if (version_of(image) == version_of(handset)) {
            log(system_text::kMmiSame, colour::kRed);
            const int answer = hooks_.ask_yes_no ? hooks_.ask_yes_no(IDS_SAME_VERSION_ASK) : IDNO;
            if (answer == IDYES) {
                log("동일 버전, 사용자가 업그레이드 계속 요구", colour::kRed);
                return true;
            }
            log("동일 버전 사용자가 업그레이드 안하도록 요구", colour::kRed);
            return false;
        }
        return true;
    }

    // Tuples compare from left to right, so major outweighs minor and minor outweighs build: 1.2.9
    // is lower than 1.3.0.
    static std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> version_of(
        const sw_version_s& v) {
        return {v.major, v.minor, v.build};
    }

    // Setup mode 1 goes with the whole image and mode 0 with the stack area; the two values must
    // change together.
    void take_whole_image() {
        set_extent(in_.image, 1);
        logf(colour::kRed, system_text::kWholeImage, result_.segment_count);
    }

    // Sets the three transfer fields together so that they cannot disagree. The extent is a view
    // into the caller's image and not a copy, so the image must stay alive as long as the decision
    // is used.
    void set_extent(std::span<const std::uint8_t> extent, int setup_mode) {
        result_.extent = extent;
        result_.setup_mode = setup_mode;
        // Rounds up so that a partial last segment counts: 0x40001 bytes give (262145 + 65535) /
        // 65536 = 5, while 0x40000 give 4.
        result_.segment_count = static_cast<int>((extent.size() + kSegmentSize - 1) / kSegmentSize);
    }

    // The extent and segment count may still hold what an earlier check chose, so callers must
    // look at proceed first.
    CompatibilityDecision refuse() {
        result_.proceed = false;
        return result_;
    }

    // The string is recorded even when no hook is set, so the returned decision still names its
    // reason.
    void post(int enable, int string_number) {
        result_.posted_strings.push_back(string_number);
        if (hooks_.post_btn_ctrl) hooks_.post_btn_ctrl(enable, string_number);
    }

    void log(std::string_view text, std::uint32_t colour) {
        log_.WriteLog(text, colour, LOG_KIND_INFO);
    }
    // Chosen over the template below when the argument is a version record, because a plain
    // function wins an equal match. It passes on three ints, so the format needs exactly three %d.
    void logf(std::uint32_t colour, const char* fmt, const sw_version_s& v) {
        logf(colour, fmt, static_cast<int>(v.major), static_cast<int>(v.minor),
             static_cast<int>(v.build));
    }
    template <typename... Args>
    void logf(std::uint32_t colour, const char* fmt, Args... args) {
        // Longer text is cut to 255 characters. The arguments go through varargs unchecked, so
        // each must match its conversion, hence the casts to int at the callers.
        char text[256];
        std::snprintf(text, sizeof text, fmt, args...);
        log(text, colour);
    }

    const CompatibilityInput& in_;
    LogSink& log_;
    const CompatibilityHooks& hooks_;
    CompatibilityDecision result_;
};

}  // namespace

CompatibilityDecision decide_compatibility(const CompatibilityInput& input, LogSink& log,
                                           const CompatibilityHooks& hooks) {
    return Decision(input, log, hooks).run();
}

}  // namespace tarvex
