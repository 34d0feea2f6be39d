#pragma once
// While it lives, the calling thread obeys file modes as any account does, even as root: a
// file of mode 0444 or a folder of mode 0555 cannot be written. Root passes over modes through
// its capabilities (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER); they leave this
// thread's effective set and come back at the end. Capabilities belong to a thread, not to the
// process: what runs on other threads keeps them. The suite runs as root in CI.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

class ObeyFileModes {
public:
    ObeyFileModes()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        if (::syscall(SYS_capset, &m_header, lowered) != 0) throw std::runtime_error("capset failed");
    }
    ~ObeyFileModes() { ::syscall(SYS_capset, &m_header, m_saved); }
    ObeyFileModes(const ObeyFileModes &) = delete;
    ObeyFileModes &operator=(const ObeyFileModes &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
};

} // namespace testsupport
