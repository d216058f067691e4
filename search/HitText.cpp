/*
 * Turns search hits into text and JSON. Each hit's place is given relative to its module or,
 * outside modules, to its region's base, and its context bytes are written as hex.
 */
#include "search/HitText.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "document/Descriptions.h"
#include "search/SearchScope.h"

namespace kx::search {

namespace {

std::string Offset(Address offset)
{
    // Offsets are formatted with a digit count of one, while addresses take the caller's `digits`.
    return FormatAddress(offset, 1);
}

}  // namespace

std::string PlaceText(std::span<const ModuleEntry> modules, const Hit& hit, int digits)
{
    const HitPlace place = PlaceOf(modules, hit.regionBase, hit.address);
    // An empty module name from PlaceOf means the hit lies in no module, so the place falls back
    // to the formatted base.
    const std::string base = place.module.empty() ? FormatAddress(place.base, digits) : place.module;
    return base + "+" + Offset(place.offset);
}

std::string HitLine(std::span<const ModuleEntry> modules, const Hit& hit, int digits)
{
    return FormatAddress(hit.address, digits) + " " + PlaceText(modules, hit, digits);
}

std::string HexDigits(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High nibble first: 0x1A becomes "1a".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::span<const std::uint8_t> HitBytes(const Hit& hit)
{
    if (hit.address < hit.contextAddress) return {};
    const Address at = hit.address - hit.contextAddress;
    if (at >= hit.context.size()) return {};
    // The span is clipped to the context. A 16-byte context at 0x1000 and an 8-byte hit at 0x100C
    // give at = 12 and n = min(8, 4) = 4. A hit starting before or past the context gives an empty
    // span.
    const std::size_t n = std::min<std::size_t>(hit.length, hit.context.size() - at);
    return std::span<const std::uint8_t>(hit.context).subspan(at, n);
}

nlohmann::json HitJson(std::span<const ModuleEntry> modules, const Hit& hit, int digits)
{
    const HitPlace place = PlaceOf(modules, hit.regionBase, hit.address);
    nlohmann::json object;
    object["address"] = FormatAddress(hit.address, digits);
    object["length"] = hit.length;
    // The module key appears only inside a module; offset and region are always written.
    if (!place.module.empty()) object["module"] = place.module;
    object["offset"] = Offset(place.offset);
    object["region"] = FormatAddress(hit.regionBase, digits);
    object["context_address"] = FormatAddress(hit.contextAddress, digits);
    object["context"] = HexDigits(hit.context);
    return object;
}

}  // namespace kx::search
