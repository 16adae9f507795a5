#pragma once
// The serial-port enumeration as the connection panel sees it.

#include <string>
#include <vector>

#include "links/SSerInfo.h"

namespace hmc {

class IPortEnumerator {
public:
    virtual ~IPortEnumerator() = default;
    // Fills out with the ports that are present and free to open now, in the order the system
    // reports them. Returns false (and a reason in error) when the enumeration itself failed.
    virtual bool Enumerate(std::vector<SSerInfo>& out, std::string& error) = 0;
    // The same after only the ports' device nodes changed (opened, closed, rights): an
    // enumeration that remembers its ports may look at just those; by default, all again.
    virtual bool Recheck(std::vector<SSerInfo>& out, std::string& error) {
        return Enumerate(out, error);
    }
};

}  // namespace hmc
