#pragma once
// The accessibility tree as the framework hands it to the platform's adapter: nodes with a
// role, properties and the actions they support, a whole tree per update, and the action
// requests that assistive technologies send back. Node id 0 is the window's root node.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumo {

using A11yNodeId = std::uint64_t;

inline constexpr A11yNodeId A11Y_ROOT_NODE = 0;

enum class A11yRole : std::uint8_t {
    Unknown,
    Window,
    GenericContainer,
    Group,
    Button,
    CheckBox,
    RadioButton,
    Switch,
    Link,
    Label,
    Paragraph,
    Heading,
    Image,
    TextInput,
    List,
    ListItem,
    Menu,
    MenuItem,
    Dialog,
    AlertDialog,
    ProgressIndicator,
    ScrollView,
    Slider,
    Tab,
    TabList,
    TabPanel,
    Toolbar,
    Tooltip,
};

enum class A11yAction : std::uint8_t {
    Click,
    Focus,
    Blur,
    Collapse,
    Expand,
    Increment,
    Decrement,
    ScrollIntoView,
    ShowContextMenu,
    SetValue,
};

// The action's name, as logs show it.
std::string_view a11y_action_name(A11yAction action) noexcept;

enum class A11yToggled : std::uint8_t { False, True, Mixed };
enum class A11yOrientation : std::uint8_t { Horizontal, Vertical };

// Device pixels, as 64-bit floats.
struct A11yRect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    friend bool operator==(const A11yRect&, const A11yRect&) = default;
};

struct A11yNode {
    A11yRole role = A11yRole::Unknown;
    std::optional<A11yRect> bounds;
    std::vector<A11yNodeId> children;

    std::optional<std::string> author_id;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::string> keyboard_shortcut;

    std::optional<bool> selected;
    std::optional<bool> expanded;
    std::optional<A11yToggled> toggled;
    std::optional<A11yOrientation> orientation;

    std::optional<double> numeric_value;
    std::optional<double> min_numeric_value;
    std::optional<double> max_numeric_value;
    std::optional<double> numeric_value_step;

    std::optional<std::size_t> level;
    std::optional<std::size_t> position_in_set;
    std::optional<std::size_t> size_of_set;
    std::optional<std::size_t> row_count;
    std::optional<std::size_t> column_count;
    std::optional<std::size_t> row_index;
    std::optional<std::size_t> column_index;

    void add_action(A11yAction action) noexcept { actions_ |= bit(action); }
    bool supports_action(A11yAction action) const noexcept { return (actions_ & bit(action)) != 0; }
    std::uint32_t actions() const noexcept { return actions_; }

    friend bool operator==(const A11yNode&, const A11yNode&) = default;

private:
    static constexpr std::uint32_t bit(A11yAction action) noexcept {
        return std::uint32_t{1} << static_cast<unsigned>(action);
    }
    std::uint32_t actions_ = 0;
};

struct A11yTree {
    A11yNodeId root = A11Y_ROOT_NODE;
    std::optional<std::string> toolkit_name;
    std::optional<std::string> toolkit_version;
    friend bool operator==(const A11yTree&, const A11yTree&) = default;
};

// A whole tree: every node of the frame, the tree's description and the focused node.
struct A11yTreeUpdate {
    std::vector<std::pair<A11yNodeId, A11yNode>> nodes;
    std::optional<A11yTree> tree;
    std::uint64_t tree_id = 0;  // the main tree
    A11yNodeId focus = A11Y_ROOT_NODE;
    friend bool operator==(const A11yTreeUpdate&, const A11yTreeUpdate&) = default;
};

// A value an action carries (a text for SetValue, a number for a slider).
using A11yActionData = std::variant<std::string, double>;

struct A11yActionRequest {
    A11yAction action = A11yAction::Click;
    A11yNodeId target = A11Y_ROOT_NODE;
    std::optional<A11yActionData> data;
    friend bool operator==(const A11yActionRequest&, const A11yActionRequest&) = default;
};

}  // namespace lumo
