#include "UI/Screens/Main/Logic/MainScreenTexts.h"

namespace velmora {

const std::vector<std::string>& mainScreenTextKeys() {
    static const std::vector<std::string> keys{
        "organization_gateways", "pinned_shared_gateways", "shared_gateways",
        "warning_network_extension_title", "warning_network_extension_message",
        "warning_network_extension_action_title", "warning_openvpn_helper_title", "warning_openvpn_helper_message", "warning_version_notification_title",
        "warning_version_notification_description", "centralized_settings_notification_title",
        "centralized_settings_notification_message", "app_state_tooltip", "loading_gateways",
        "no_gateways_available", "no_gateways_available_description", "check_again",
        "app_state_not_connected", "choose_gateway", "app_state_connecting", "app_state_connected",
        "app_state_account_inactive", "get_in_touch_with_admin", "app_state_no_network", "no_network_description",
        "protocol_tooltip_template", "ikev2_protocol", "ovpn_tcp_protocol", "ovpn_udp_protocol", "ferrowave_protocol",
        "dsp_check_screen_loading_title", "dsp_check_screen_loading_subtitle", "dsp_check_screen_title",
        "dsp_check_screen_subtitle", "dsp_check_screen_cooldown_subtitle_template", "dsp_check_screen_action_title",
        "always_on_vpn_is_paused_title_template", "always_on_vpn_is_cooling_down_title_template",
        "always_on_vpn_loading_status_title", "always_on_vpn_not_permitted_title", "always_on_vpn_is_on_title", "always_on_vpn_is_on_enforced_title",
        "always_on_vpn_is_on_download_app_title", "always_on_vpn_is_on_enforced_download_app_title", "about",
        "preferences", "quit", "get_help", "activity_log", "credits_template",
    };
    return keys;
}

const std::vector<std::string>& mainScreenImageNames() {
    static const std::vector<std::string> names{
        "warning_triangle", "CloseImage", "ServerImage", "splitTunnelingIcon", "ConnectingStatusImage",
        "ConnectedStatusImage", "UnpinnedImage", "PinnedImage", "HoverbackgroundPatch", "GatewaysDragImage",
        "DisconnectImage", "DisconnectButtonImage", "ClipboardImage", "UnprotectedImage", "ConnectingImage",
        "ProtectedImage", "ErrorImage", "DspCheckLoadingImage", "DspCheckNonCompliantImage", "ServerWithoutFlagImage",
        "HelpImage", "ActionImage",
    };
    return names;
}

} // namespace velmora
