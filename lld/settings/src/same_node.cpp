// Finding a node of one settings document in another by walking both trees: the node that the
// absolute path GetCurrentNodeXPath writes would select, without building or evaluating the path.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings/scanner_settings_base.h"

using platform::xml::Node;
using platform::xml::NodeType;

namespace {

std::optional<std::u16string> AttributeOf(const Node& element, const char16_t* name)
{
    std::u16string value;
    if (element.GetAttribute(name, value) != S_OK) return std::nullopt;
    return value;
}

// An XPath name test with predicates: the element's name in no namespace, and each tested
// attribute present with the same value.
bool Matches(const Node& element, const SameNodeFinder::PathStep& step)
{
    if (!element.IsElementNamed(step.name)) return false;
    if (step.id && AttributeOf(element, u"ID") != step.id) return false;
    if (step.dependsOnValue && AttributeOf(element, u"DependsOnValue") != step.dependsOnValue) return false;
    return true;
}

// Moves the handle on to the next sibling, null after the last; in place, without a second handle.
void ToNextSibling(Node& node)
{
    node.GetNextSibling(node);
}

Node FirstChildMatching(const Node& parent, const SameNodeFinder::PathStep& step)
{
    Node child;
    parent.GetFirstChild(child);
    while (child && !Matches(child, step)) ToNextSibling(child);
    return child;
}

// The first match below parent in document order: depth first, children in order.
Node FindBelow(const Node& parent, const std::vector<SameNodeFinder::PathStep>& steps, std::size_t depth)
{
    if (depth == steps.size()) return parent;
    for (Node child = FirstChildMatching(parent, steps[depth]); child;) {
        if (Node found = FindBelow(child, steps, depth + 1)) return found;
        ToNextSibling(child);
        while (child && !Matches(child, steps[depth])) ToNextSibling(child);
    }
    return Node();
}

bool IsChildOf(const Node& node, const Node& parent)
{
    Node at;
    return node.GetParent(at) == S_OK && at.SameNode(parent);
}

// The document node of the store's document: from its cursor, or from its root.
Node DocumentNodeOf(MSXML6StoreBSTR& store)
{
    std::unique_ptr<XmlStoreContext> cursor = store.SaveContext();
    if (!cursor && store.SelectRoot()) cursor = store.SaveContext();
    if (!cursor) return Node();
    Node at = cursor->node;
    store.RestoreContext(cursor.get());
    while (at.Type() != NodeType::Document)
        if (at.GetParent(at) != S_OK) return Node();
    return at;
}

// The node and its ancestors below the document, from the document element down; empty for a node
// outside a document's tree.
std::vector<Node> ChainTo(const Node& node)
{
    constexpr std::size_t kUsualDepth = 16;
    std::vector<Node> chain;
    chain.reserve(kUsualDepth);
    for (Node at = node; at.Type() != NodeType::Document;) {
        Node parent;
        if (at.GetParent(parent) != S_OK) return {};
        chain.push_back(std::move(at));
        at = std::move(parent);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The matches of the steps below parent, counted up to limit.
std::size_t CountBelow(const Node& parent, const std::vector<SameNodeFinder::PathStep>& steps, std::size_t depth,
                       std::size_t limit)
{
    if (depth == steps.size()) return 1;
    std::size_t count = 0;
    for (Node child = FirstChildMatching(parent, steps[depth]); child && count < limit;) {
        count += CountBelow(child, steps, depth + 1, limit - count);
        ToNextSibling(child);
        while (child && !Matches(child, steps[depth])) ToNextSibling(child);
    }
    return count;
}

} // namespace

// Evaluating a path with an invalid step selects nothing: a prefixed name binds no namespace, and a
// double quote ends its literal early.
std::optional<SameNodeFinder::PathStep> SameNodeFinder::StepOf(const Node& node)
{
    if (!node.IsElement()) return std::nullopt;
    PathStep step{node.Name(), AttributeOf(node, u"ID"), AttributeOf(node, u"DependsOnValue")};
    auto quoted = [](const std::optional<std::u16string>& value) {
        return value && value->find(u'"') != std::u16string::npos;
    };
    if (step.name.find(u':') != std::u16string::npos || quoted(step.id) || quoted(step.dependsOnValue))
        return std::nullopt;
    return step;
}

void SameNodeFinder::Forget()
{
    levels_.clear();
}

bool SameNodeFinder::Select(MSXML6StoreBSTR& target, MSXML6StoreBSTR& source)
{
    std::unique_ptr<XmlStoreContext> from = source.SaveContext();
    if (!from) return false;
    std::vector<Node> chain = ChainTo(from->node);
    if (chain.empty()) return false;
    Node document = DocumentNodeOf(target);
    if (!document) return false;

    // The levels the last lookup shares with this one, as long as their matches are still in place.
    std::size_t kept = 0;
    while (kept < levels_.size() && kept < chain.size() && levels_[kept].source.SameNode(chain[kept]) &&
           IsChildOf(levels_[kept].target, kept == 0 ? document : levels_[kept - 1].target))
        ++kept;
    levels_.resize(kept);

    // The first match of a path is the first matching child of the first match one level up, when
    // that has one: matches of one path are all at one depth, so their subtrees follow each other.
    for (std::size_t depth = kept; depth < chain.size(); ++depth) {
        std::optional<PathStep> step = StepOf(chain[depth]);
        if (!step) return false;
        Node match = FirstChildMatching(depth == 0 ? document : levels_[depth - 1].target, *step);
        if (!match) return SelectFirstMatch(target, document, chain, std::move(*step));
        levels_.push_back(Level{chain[depth], std::move(*step), std::move(match)});
    }
    XmlStoreContext context{levels_.back().target, nullptr};
    target.RestoreContext(&context);
    return true;
}

bool SameNodeFinder::SelectFirstMatch(MSXML6StoreBSTR& target, const Node& document, const std::vector<Node>& chain,
                                      PathStep failedStep)
{
    // The first match of the levels kept has no child for the next step: search all of the document.
    std::vector<PathStep> steps;
    for (const Level& level : levels_) steps.push_back(level.step);
    steps.push_back(std::move(failedStep));
    for (std::size_t depth = steps.size(); depth < chain.size(); ++depth) {
        std::optional<PathStep> step = StepOf(chain[depth]);
        if (!step) return false;
        steps.push_back(std::move(*step));
    }
    Node found = FindBelow(document, steps, 0);
    if (!found) return false;
    XmlStoreContext context{std::move(found), nullptr};
    target.RestoreContext(&context);
    return true;
}

bool SelectSameNode(MSXML6StoreBSTR& target, MSXML6StoreBSTR& source)
{
    SameNodeFinder finder;
    return finder.Select(target, source);
}

bool IsAloneOnItsPath(MSXML6StoreBSTR& store)
{
    std::unique_ptr<XmlStoreContext> cursor = store.SaveContext();
    if (!cursor) return false;
    std::vector<Node> chain = ChainTo(cursor->node);
    if (chain.empty()) return false;
    std::vector<SameNodeFinder::PathStep> steps;
    for (const Node& node : chain) {
        std::optional<SameNodeFinder::PathStep> step = SameNodeFinder::StepOf(node);
        if (!step) return false;
        steps.push_back(std::move(*step));
    }
    // A node matches its own path unless it or an ancestor is in a namespace.
    for (std::size_t depth = 0; depth < chain.size(); ++depth)
        if (!Matches(chain[depth], steps[depth])) return false;
    Node document;
    chain.front().GetParent(document);
    return CountBelow(document, steps, 0, 2) == 1;
}
