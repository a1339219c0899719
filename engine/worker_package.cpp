// The worker's side of the package and of the compatibility decision.
#include "engine/compatibility.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

bool CUpgradeWorker::open_package() {
    return m_package.open_package(m_bHandsetFound);
}

bool CUpgradeWorker::LoadPackage() {
    LoadOptions options;
    options.dev_mode = m_nDevMode != 0;
    options.downgrade = m_nDowngrade != 0;
    return m_package.load_package(options);
}

void CUpgradeWorker::ReleasePackage() {
    m_package.release_buffers();
}

// The per-run part of the package state; the buffers themselves went with ReleasePackage.
void CUpgradeWorker::ResetPackageState() {
    m_package.m_old_binary_ready = false;
    m_package.m_zip_owned = false;
    m_package.m_send_ptr = nullptr;
    m_package.m_send_size = 0;
    m_package.m_bsp.fill({});
    m_package.m_sw.fill({});
}

bool CUpgradeWorker::CompatibilityAllows() {
    const CompatibilityInput input{
        .bsp = m_package.m_bsp,
        .sw = m_package.m_sw,
        .image = std::span<const std::uint8_t>(m_package.m_image_base,
                                               static_cast<std::size_t>(m_package.m_image_size)),
        .force_boot = m_nForceBoot != 0,
        .force_stack = m_nForceStack != 0,
        .force_mmi = m_nDowngrade != 0,
        .dev_mode = m_nDevMode != 0,
    };
    const CompatibilityHooks hooks{
        .post_btn_ctrl =
            [this](int enable, int string_number) {
                post_dialog(WM_USER_BTN_CTRL, enable, string_number);
            },
        .ask_yes_no =
            [this](int string_number) {
                return static_cast<int>(send_dialog(WM_USER_ASK_YESNO, 0, string_number));
            },
    };
    const CompatibilityDecision decision = decide_compatibility(input, *this, hooks);
    if (!decision.proceed) return false;
    // The extent lies inside the image; the send fields point into the same buffer.
    const auto offset = static_cast<std::size_t>(decision.extent.data() - m_package.m_image_base);
    m_package.m_send_ptr = m_package.m_image_base + offset;
    m_package.m_send_size = decision.extent.size();
    m_package.m_segment_count = decision.segment_count;
    m_nSetupMode = decision.setup_mode;
    return true;
}

}  // namespace tarvex
