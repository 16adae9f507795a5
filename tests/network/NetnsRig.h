#pragma once
// Two network namespaces joined by a veth pair, made by the test itself: the controller's side
// and the switch's side, with link-local addresses and nothing else. Traffic sent in them, a
// broadcast to 255.255.255.255 included, stays between the two.

#include <string>

namespace hmc::test {

class NetnsRig {
public:
    static constexpr const char* CONTROLLER_IP = "169.254.77.1";
    static constexpr const char* SWITCH_IP = "169.254.77.2";

    NetnsRig();
    // Removes both namespaces (and with them the veth pair).
    ~NetnsRig();
    NetnsRig(const NetnsRig&) = delete;
    NetnsRig& operator=(const NetnsRig&) = delete;

    // Makes the namespaces; false with the reason when this machine does not allow it.
    bool Make(std::string& why);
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
};

}  // namespace hmc::test
