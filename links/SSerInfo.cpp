/*
 * Builds a port's tooltip text: description and maker on the first line, then the device path with
 * any alias target, then the stable name.
 */
#include "links/SSerInfo.h"

namespace hmc {

std::string PortTooltip(const SSerInfo& port) {
    std::string text = port.description;
    if (!port.manufacturer.empty()) text += " (" + port.manufacturer + ")";
    if (!text.empty()) text += "\n";
    text += port.devicePath;
    if (!port.aliasTarget.empty()) text += " \u2192 " + port.aliasTarget;
    if (!port.stableName.empty()) text += "\n" + port.stableName;
    return text;
}

}  // namespace hmc
