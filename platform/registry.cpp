/*
 * Keeps a registry tree in memory and reads it through key handles that share ownership of it.
 * MemoryRegistry builds the tree: paths are split at backslashes, walked from the root and, when
 * creating, extended node by node. RegKey only reads: opening walks the same nodes, and its
 * queries and enumerations work on the node it found. Failures can be planted on a node, and a
 * planted one takes the place of the normal answer when the matching operation runs. The rest
 * writes the tree as .reg text, parses lists of USB ids and chooses between a registry file and
 * the system's own registry.
 */
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tarvex {

// A planted failure. The index counts only for the two enumeration operations; for the others
// Fault() ignores it.
struct RegFault {
    RegOp op;
    std::uint32_t index;
    RegResult code;
};

// One key with what hangs below it. The root is a nameless node of depth 0, and a child is one
// deeper than its parent.
struct RegNode {
    std::string name;
    std::size_t depth = 0;
    // unique_ptr keeps a node's address fixed while siblings are added: open keys point at it.
    std::vector<std::unique_ptr<RegNode>> subkeys;
    // Kept in the order they were first set: the position here is the index EnumValue takes. An
    // empty name is the key's default value, written as @ in .reg text.
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<RegFault> faults;

    const RegNode* FindSubkey(std::string_view n) const {
        for (const auto& k : subkeys)
            if (EqualsIgnoreCase(k->name, n)) return k.get();
        return nullptr;
    }
    // The first planted fault that matches wins, so a second one for the same operation and index
    // never shows. *code is left alone when nothing matches.
    bool Fault(RegOp op, std::uint32_t index, RegResult* code) const {
        for (const auto& f : faults) {
            bool indexed = op == RegOp::kEnumKey || op == RegOp::kEnumValue;
            if (f.op == op && (!indexed || f.index == index)) {
                *code = f.code;
                return true;
            }
        }
        return false;
    }
};

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Splits "A\\B\\C"; an empty component anywhere (leading, doubled or trailing backslash) or a
// name too long for the registry makes the whole path invalid.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
    parts->clear();
    // The empty path is valid and has no parts: it names the starting key itself.
    if (path.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // For "A\B\" the third round starts at 4, the end of the text, where substr still gives an
        // empty part, and the path is refused.
        if (part.empty() || part.size() > kMaxKeyNameLength) return false;
        parts->push_back(part);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Only the final key's open fault counts: keys above it are passed through, as a Windows open
// of a long path checks access on the key it opens only.
RegResult WalkForOpen(const RegNode* from, std::string_view path, const RegNode** out) {
    // *out is set only on kOk. With an empty path the starting key is itself the final key, so its
    // own open fault applies.
    std::vector<std::string_view> parts;
    if (!SplitPath(path, &parts)) return RegResult::kInvalidName;
    const RegNode* node = from;
    for (auto part : parts) {
        node = node->FindSubkey(part);
        if (node == nullptr) return RegResult::kNotFound;
    }
    RegResult fault;
    if (node->Fault(RegOp::kOpen, 0, &fault)) return fault;
    *out = node;
    return RegResult::kOk;
}

// Returns null exactly when *result is not kOk. Existing keys match whatever their case and keep
// their first spelling; open faults are not looked at here, so a key that refuses to open can
// still be changed.
RegNode* WalkMutable(RegNode* from, std::string_view path, bool create, RegResult* result) {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, &parts)) {
        *result = RegResult::kInvalidName;
        return nullptr;
    }
    RegNode* node = from;
    for (auto part : parts) {
        RegNode* next = const_cast<RegNode*>(node->FindSubkey(part));
        if (next == nullptr) {
            if (!create) {
                *result = RegResult::kNotFound;
                return nullptr;
            }
            // The root has depth 0, so a key at depth kMaxKeyDepth is still allowed and the one
            // below it is not.
            if (node->depth + 1 > kMaxKeyDepth) {
                *result = RegResult::kInvalidName;
                return nullptr;
            }
            auto child = std::make_unique<RegNode>();
            child->name = std::string(part);
            child->depth = node->depth + 1;
            // The address is taken before the move empties child; the node itself stays where it
            // is.
            next = child.get();
            node->subkeys.push_back(std::move(child));
        }
        node = next;
    }
    *result = RegResult::kOk;
    return node;
}

// Only the backslash and the double quote get a backslash in front: C:\x becomes C:\\x.
std::string EscapeRegString(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Writes a key before its subkeys, depth first, so a parent's section comes ahead of its
// children's. The root has an empty path and gets no section; its subkeys start the paths.
void AppendRegText(const RegNode& node, const std::string& path, std::string* out) {
    if (!path.empty()) {
        *out += "\n[HKEY_LOCAL_MACHINE\\" + path + "]\n";
        for (const auto& [name, value] : node.values) {
            *out += name.empty() ? std::string("@") : "\"" + EscapeRegString(name) + "\"";
            if (value.type == RegType::kDword) {
                char hex[16];
                // Eight digits with leading zeros: 31 is written as dword:0000001f.
                std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value.dword));
                *out += std::string("=dword:") + hex + "\n";
            } else {
                *out += "=\"" + EscapeRegString(value.text) + "\"\n";
            }
        }
    }
    for (const auto& k : node.subkeys)
        AppendRegText(*k, path.empty() ? k->name : path + "\\" + k->name, out);
}

}  // namespace

const char* RegResultText(RegResult result) {
    switch (result) {
        case RegResult::kOk:
            return "ok";
        case RegResult::kNotFound:
            return "not found";
        case RegResult::kNoMoreItems:
            return "no more items";
        case RegResult::kInvalidName:
            return "invalid key name";
        case RegResult::kWrongType:
            return "wrong value type";
        case RegResult::kAccessDenied:
            return "access denied";
        case RegResult::kIoError:
            return "input/output error";
    }
    // Reached only by a value outside the cases above.
    return "unknown registry error";
}

// Folds A to Z only; other bytes, such as those of accented letters in UTF-8, must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// A key without a node answers kInvalidName, here and in the other methods. On failure *out keeps
// what it held.
RegResult RegKey::Open(std::string_view sub_path, RegKey* out) const {
    if (!node_) return RegResult::kInvalidName;
    const RegNode* found = nullptr;
    RegResult r = WalkForOpen(node_.get(), sub_path, &found);
    if (r != RegResult::kOk) return r;
    // Aliasing: the child shares ownership of the whole tree.
    *out = RegKey(std::shared_ptr<const RegNode>(node_, found));
    return RegResult::kOk;
}

RegResult RegKey::QueryInfo(RegKeyInfo* info) const {
    if (!node_) return RegResult::kInvalidName;
    RegResult fault;
    if (node_->Fault(RegOp::kQueryInfo, 0, &fault)) return fault;
    info->subkey_count = static_cast<std::uint32_t>(node_->subkeys.size());
    info->value_count = static_cast<std::uint32_t>(node_->values.size());
    return RegResult::kOk;
}

// Callers count up from 0 until kNoMoreItems. The fault is checked before the range, so one
// planted at index 2 of a key with two subkeys replaces the normal end of the list.
RegResult RegKey::EnumKey(std::uint32_t index, std::string* name) const {
    if (!node_) return RegResult::kInvalidName;
    RegResult fault;
    if (node_->Fault(RegOp::kEnumKey, index, &fault)) return fault;
    if (index >= node_->subkeys.size()) return RegResult::kNoMoreItems;
    *name = node_->subkeys[index]->name;
    return RegResult::kOk;
}

RegResult RegKey::EnumValue(std::uint32_t index, std::string* name, RegValue* value) const {
    if (!node_) return RegResult::kInvalidName;
    RegResult fault;
    if (node_->Fault(RegOp::kEnumValue, index, &fault)) return fault;
    if (index >= node_->values.size()) return RegResult::kNoMoreItems;
    *name = node_->values[index].first;
    *value = node_->values[index].second;
    return RegResult::kOk;
}

RegResult RegKey::QueryValue(std::string_view name, RegValue* value) const {
    if (!node_) return RegResult::kInvalidName;
    for (const auto& [n, v] : node_->values) {
        if (EqualsIgnoreCase(n, name)) {
            *value = v;
            return RegResult::kOk;
        }
    }
    return RegResult::kNotFound;
}

// v is a copy of the stored value, so moving its text out leaves the tree untouched. A value of
// another type gives kWrongType and *text stays as it was.
RegResult RegKey::QueryString(std::string_view name, std::string* text) const {
    RegValue v;
    RegResult r = QueryValue(name, &v);
    if (r != RegResult::kOk) return r;
    if (v.type != RegType::kString) return RegResult::kWrongType;
    *text = std::move(v.text);
    return RegResult::kOk;
}

RegResult RegKey::QueryDword(std::string_view name, std::uint32_t* value) const {
    RegValue v;
    RegResult r = QueryValue(name, &v);
    if (r != RegResult::kOk) return r;
    if (v.type != RegType::kDword) return RegResult::kWrongType;
    *value = v.dword;
    return RegResult::kOk;
}

MemoryRegistry::MemoryRegistry() : root_(std::make_shared<RegNode>()) {}

// The opened key shares the tree, so it stays usable after this registry is gone and sees values
// set later.
RegResult MemoryRegistry::OpenKey(std::string_view path, RegKey* out) const {
    return RegKey(root_).Open(path, out);
}

RegResult MemoryRegistry::CreateKey(std::string_view path) {
    RegResult r;
    WalkMutable(root_.get(), path, true, &r);
    return r;
}

// Creates the missing keys on the way. A name already there in any case keeps its spelling and its
// place; only the value, type included, is replaced.
RegResult MemoryRegistry::SetValue(std::string_view path, std::string_view name, RegValue value) {
    RegResult r;
    RegNode* node = WalkMutable(root_.get(), path, true, &r);
    if (node == nullptr) return r;
    for (auto& [n, v] : node->values) {
        if (EqualsIgnoreCase(n, name)) {
            v = std::move(value);
            return RegResult::kOk;
        }
    }
    node->values.emplace_back(std::string(name), std::move(value));
    return RegResult::kOk;
}

// The key must exist already: a missing one gives kNotFound rather than being created. Keys opened
// earlier are affected too, as they read the same node.
RegResult MemoryRegistry::InjectFault(std::string_view path, RegOp op, std::uint32_t index,
                                      RegResult code) {
    RegResult r;
    RegNode* node = WalkMutable(root_.get(), path, false, &r);
    if (node == nullptr) return r;
    node->faults.push_back({op, index, code});
    return RegResult::kOk;
}

std::string MemoryRegistry::ToRegText() const {
    std::string out = "Windows Registry Editor Version 5.00\n";
    AppendRegText(*root_, "", &out);
    return out;
}

std::vector<UsbId> DefaultHandsetUsbIds() {
    return {
        {0x0403, 0x6001}, {0x0403, 0x6010}, {0x0403, 0x6011}, {0x0403, 0x6014}, {0x0403, 0x6015}};
}

namespace {

// One to four hex digits, so the result always fits 16 bits. "0403" runs 0, 4, 64, 1027.
bool ParseHex16(std::string_view s, std::uint16_t* out) {
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

// Commas, spaces and tabs separate items, in any number, so a blank text gives an empty list and
// succeeds. *out is replaced only when every item parses; duplicates are kept.
bool ParseUsbIdList(std::string_view text, std::vector<UsbId>* out, std::string* error) {
    std::vector<UsbId> ids;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ',' || text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of(", \t", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(i, end - i);
        std::size_t colon = item.find(':');
        UsbId id;
        // Split at the first colon; a second one lands in the product part and fails there as no
        // hex digit or as too long.
        if (colon == std::string_view::npos || !ParseHex16(item.substr(0, colon), &id.vendor) ||
            !ParseHex16(item.substr(colon + 1), &id.product)) {
            *error = "bad USB id \"" + std::string(item) +
                     "\": expected vendor:product in hexadecimal, such as 0403:6001";
            return false;
        }
        ids.push_back(id);
        i = end;
    }
    *out = std::move(ids);
    return true;
}

// The option wins over the environment value, and an empty value counts as not given. With
// neither, the system's registry is opened and sysfs is used; a file ignores it.
std::unique_ptr<Registry> open_registry(const std::string& file_option, const char* env_value,
                                        const SysfsOptions& sysfs, std::string* error) {
    std::string file = file_option;
    if (file.empty() && env_value != nullptr) file = env_value;
    if (file.empty()) return open_system_registry(sysfs);
    return LoadRegFile(file, error);
}

std::unique_ptr<Registry> open_registry(const std::string& file_option, std::string* error) {
    return open_registry(file_option, std::getenv("TARVEX_REGISTRY"), SysfsOptions{}, error);
}

}  // namespace tarvex
