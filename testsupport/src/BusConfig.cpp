#include "testsupport/BusConfig.h"

namespace testsupport {

std::string busConfig(std::string_view type, std::string_view listenAddress) {
    std::string config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)";
    config.append(type);
    config += "</type>\n  <listen>";
    config.append(listenAddress);
    config += R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    return config;
}

} // namespace testsupport
