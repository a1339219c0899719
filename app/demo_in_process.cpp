/*
 * Prepares the demonstration without a child process: the package and the registry text go to a
 * new temporary folder, and the handset is an object in memory that the port's devices reach.
 * start() has to succeed before a device is made; after the run the handset's flash is compared
 * with the image kept here.
 */
#include "app/demo_in_process.h"

#include <algorithm>

#include "app/demo_handset.h"
#include "platform/file_open.h"
#include "platform/folders.h"
#include "platform/whole_file.h"
#include "sim/memory_handset.h"
#include "sim/output_files.h"

namespace tarvex {

InProcessDemo::InProcessDemo() = default;

InProcessDemo::~InProcessDemo() {
    handset_.reset();
    if (!dir_.empty() && !keep_) {
        std::string e;
        (void)platform::remove_tree(dir_, &e);
    }
}

std::string InProcessDemo::port() {
    return std::string(sim::kMemoryPort);
}

bool InProcessDemo::start(std::size_t size, std::string* error) {
    const auto temp = platform::user_temp_folder(error);
    if (!temp) return false;
    const auto made = platform::make_unique_folder(*temp, "tarvex-demo-", error);
    if (!made) return false;
    dir_ = *made;
    image_ = demo_image(size);
    if (!platform::write_whole_file(platform::utf8_of(package()), image_, error)) return false;
    const std::string ports = sim::registry_text(port());
    if (!platform::write_whole_file(
            platform::utf8_of(registry()),
            {reinterpret_cast<const std::uint8_t*>(ports.data()), ports.size()}, error))
        return false;
    // The handset's defaults: the versions the sample package is newer than, and a restart into
    // its upgrader that takes as long as a real one.
    handset_ = std::make_unique<sim::MemoryHandset>(sim::HandsetConfig{});
    return true;
}

std::function<std::unique_ptr<platform::SerialDevice>()> InProcessDemo::devices() {
    // The handset is looked up when the function is called, not when it is handed out, so `this`
    // must still exist then.
    return [this] { return handset_->make_device(); };
}

bool InProcessDemo::wait_finish(std::chrono::milliseconds limit) {
    // start() makes the handset last, so after a failed start this is false at once.
    return handset_ && handset_->wait_finish(limit);
}

bool InProcessDemo::flash_matches_package() const {
    // Without a handset the image may be empty too, so this returns before the offsets below are
    // applied.
    if (!handset_) return false;
    const std::vector<std::uint8_t> written = handset_->flash();
    constexpr std::size_t kept = DemoHandset::kKeptBootLoader;
    return written.size() >= image_.size() &&
           std::equal(image_.begin() + kept, image_.end(), written.begin() + kept);
}

}  // namespace tarvex
