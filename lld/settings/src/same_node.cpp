// Finding a node of one settings document in another by walking both trees: the node that the
// absolute path GetCurrentNodeXPath writes would select, without building or evaluating the path.
#include <optional>
#include <string>
#include <vector>

#include "settings/scanner_settings_base.h"

using platform::xml::Node;
using platform::xml::NodeType;

namespace {

// One step of the path: an element name and the two attributes the path tests.
struct PathStep {
    std::u16string name;
    std::optional<std::u16string> id;
    std::optional<std::u16string> dependsOnValue;
};

std::optional<std::u16string> AttributeOf(const Node& element, const char16_t* name)
{
    std::u16string value;
    if (element.GetAttribute(name, value) != S_OK) return std::nullopt;
    return value;
}

// The steps from the document element down to node. Nullopt when the path text would be no valid
// XPath, so that evaluating it selects nothing: a prefixed name (no namespace is bound) or a
// value holding the quote that ends its literal.
std::optional<std::vector<PathStep>> StepsTo(const Node& node)
{
    std::vector<PathStep> steps;
    for (Node at = node; at && at.Type() != NodeType::Document;) {
        PathStep step{at.Name(), std::nullopt, std::nullopt};
        if (at.IsElement()) {
            step.id = AttributeOf(at, u"ID");
            step.dependsOnValue = AttributeOf(at, u"DependsOnValue");
        }
        auto quoted = [](const std::optional<std::u16string>& value) {
            return value && value->find(u'"') != std::u16string::npos;
        };
        if (!at.IsElement() || step.name.find(u':') != std::u16string::npos || quoted(step.id) ||
            quoted(step.dependsOnValue))
            return std::nullopt;
        steps.insert(steps.begin(), std::move(step));
        Node parent;
        if (at.GetParent(parent) != S_OK) return std::nullopt; // a detached subtree has no path
        at = std::move(parent);
    }
    return steps;
}

// An XPath name test with predicates: the element's name in no namespace, and each tested
// attribute present with the same value.
bool Matches(const Node& element, const PathStep& step)
{
    if (!element.IsElementNamed(step.name)) return false;
    if (step.id && AttributeOf(element, u"ID") != step.id) return false;
    if (step.dependsOnValue && AttributeOf(element, u"DependsOnValue") != step.dependsOnValue) return false;
    return true;
}

// The first match below parent in document order: depth first, children in order.
Node FindBelow(const Node& parent, const std::vector<PathStep>& steps, std::size_t depth)
{
    if (depth == steps.size()) return parent;
    Node child;
    for (HRESULT result = parent.GetFirstChild(child); result == S_OK && child;) {
        if (Matches(child, steps[depth])) {
            if (Node found = FindBelow(child, steps, depth + 1)) return found;
        }
        Node next;
        result = child.GetNextSibling(next);
        child = std::move(next);
    }
    return Node();
}

// The document node of the store's document: from its cursor, or from its root.
Node DocumentNodeOf(MSXML6StoreBSTR& store)
{
    std::unique_ptr<XmlStoreContext> cursor = store.SaveContext();
    if (!cursor && store.SelectRoot()) cursor = store.SaveContext();
    if (!cursor) return Node();
    Node at = cursor->node;
    store.RestoreContext(cursor.get());
    for (Node parent; at && at.Type() != NodeType::Document; at = std::move(parent)) {
        if (at.GetParent(parent) != S_OK) return Node();
    }
    return at;
}

} // namespace

bool SelectSameNode(MSXML6StoreBSTR& target, MSXML6StoreBSTR& source)
{
    std::unique_ptr<XmlStoreContext> from = source.SaveContext();
    if (!from) return false;
    std::optional<std::vector<PathStep>> steps = StepsTo(from->node);
    if (!steps || steps->empty()) return false;
    Node document = DocumentNodeOf(target);
    if (!document) return false;
    Node found = FindBelow(document, *steps, 0);
    if (!found) return false;
    XmlStoreContext context{std::move(found), nullptr};
    target.RestoreContext(&context);
    return true;
}
