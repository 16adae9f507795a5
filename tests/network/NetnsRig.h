#pragma once
// Two network namespaces joined by a veth pair, made by the test itself: the controller's side
// and the switch's side, with link-local addresses and nothing else. Traffic sent in them, a
// broadcast to 255.255.255.255 included, stays between the two.

#include <gtest/gtest.h>

#include <string>

namespace hmc::test {

// True where every tool the tests use must be there (CI=true): a test that would be skipped for
// a missing tool fails instead.
bool ToolsRequired();

class NetnsRig {
public:
    static constexpr const char* CONTROLLER_IP = "169.254.77.1";
    static constexpr const char* SWITCH_IP = "169.254.77.2";

    NetnsRig();
    // Removes both namespaces (and with them the veth pair).
    ~NetnsRig();
    NetnsRig(const NetnsRig&) = delete;
    NetnsRig& operator=(const NetnsRig&) = delete;

    // Makes the namespaces; false with the reason, in plain words, when this machine does not
    // allow it. ToolMissing() then tells whether a program the rig needs is not installed.
    bool Make(std::string& why);
    bool ToolMissing() const { return m_toolMissing; }
    // Moves the calling thread into one of them; false on failure.
    bool EnterController() const { return Enter(m_controller); }
    bool EnterSwitch() const { return Enter(m_switch); }
    // Moves the calling thread back to the namespace it was made in.
    bool Leave() const;

private:
    bool Enter(const std::string& name) const;

    std::string m_controller;
    std::string m_switch;
    int m_home = -1;  // the namespace of the thread that made the rig
    bool m_made = false;
    bool m_toolMissing = false;
};

}  // namespace hmc::test

// In a fixture's SetUp: makes the rig's namespaces, or ends the test, skipped with the reason
// (failed instead when a tool is missing and ToolsRequired()).
#define HMC_MAKE_NETNS_OR_SKIP(rig)                                              \
    do {                                                                         \
        std::string hmcWhy_;                                                     \
        if (!(rig).Make(hmcWhy_)) {                                              \
            if ((rig).ToolMissing() && ::hmc::test::ToolsRequired())             \
                FAIL() << hmcWhy_ << " (CI=true: every tool must be installed)"; \
            GTEST_SKIP() << hmcWhy_;                                             \
        }                                                                        \
    } while (false)
