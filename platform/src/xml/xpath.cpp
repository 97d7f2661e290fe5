// XPath 1.0 selection from a context node.
#include <libxml/xpath.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "document_data.h"
#include "libxml_call.h"
#include "platform/text.h"
#include "simple_path.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

// Bounds the work of one evaluation (libxml2 counts steps and visited nodes), so that a pathological
// expression fails instead of running for hours. Ordinary selections on large documents use well
// under a thousandth of it.
constexpr unsigned long kXPathOperationLimit = 50'000'000;

struct CompiledDeleter {
    void operator()(xmlXPathCompExpr* compiled) const { xmlXPathFreeCompExpr(compiled); }
};
using Compiled = std::unique_ptr<xmlXPathCompExpr, CompiledDeleter>;

// Expressions by their text, per thread, each as a plain path to walk for or compiled: the same few
// paths are selected again and again, and compiling one costs about as much as evaluating it on a small
// tree. A compiled expression refers to no document or context (contexts here bind no namespaces and
// have no dictionary), so any document's context evaluates it. Bounded: a full cache starts afresh.
class ExpressionCache {
public:
    struct Expression {
        std::optional<SimplePath> simple;
        Compiled compiled; // made when first needed
    };

    Expression& Find(const std::string& text)
    {
        auto found = expressions_.find(text);
        if (found != expressions_.end()) return found->second;
        if (expressions_.size() >= kMaxExpressions) expressions_.clear();
        return expressions_.emplace(text, Expression{ParseSimplePath(text), nullptr}).first->second;
    }

private:
    static constexpr std::size_t kMaxExpressions = 512;
    std::unordered_map<std::string, Expression> expressions_;
};

struct ObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// XPath also reaches what libxml2 keeps inside a document type (declarations, entity contents, namespace
// nodes that live only as long as the result); a selection gives the document's own nodes only.
bool IsDocumentTreeNode(const xmlNode* node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DTD_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        break;
    default:
        return false;
    }
    for (const xmlNode* ancestor = node->parent; ancestor; ancestor = ancestor->parent) {
        switch (ancestor->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            continue;
        default:
            return false;
        }
    }
    return true;
}

// Context nodes whose axes a plain path walks as XPath does.
bool WalksAsXPath(const xmlNode* context)
{
    switch (context->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
        return true;
    default:
        return false;
    }
}

HRESULT EvaluateCompiled(const std::shared_ptr<DocumentData>& data, xmlNode* contextNode, const std::string& text,
                         ExpressionCache::Expression& expression, std::vector<Node>& matches, bool firstOnly)
{
    LibxmlCall call;
    xmlXPathContext* context = data->XPathContext();
    if (!context) return E_OUTOFMEMORY;
    // Every evaluation starts afresh on the reused context: its node, its operation budget, and
    // the position values an earlier evaluation may have left.
    context->node = contextNode;
    context->opLimit = kXPathOperationLimit;
    context->opCount = 0;
    context->depth = 0;
    context->contextSize = -1;
    context->proximityPosition = -1;
    if (!expression.compiled) {
        // An expression that does not compile (an error raised) is not kept.
        Compiled compiled(xmlXPathCtxtCompile(context, reinterpret_cast<const xmlChar*>(text.c_str())));
        if (!compiled || call.Failed()) return E_FAIL;
        expression.compiled = std::move(compiled);
    }
    std::unique_ptr<xmlXPathObject, ObjectDeleter> result(xmlXPathCompiledEval(expression.compiled.get(), context));
    if (!result || call.Failed() || result->type != XPATH_NODESET) return E_FAIL;
    matches.clear();
    if (xmlNodeSet* set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i) {
            if (!IsDocumentTreeNode(set->nodeTab[i])) continue;
            matches.push_back(NodeAccess::Make(data, set->nodeTab[i]));
            if (firstOnly) break;
        }
    }
    return S_OK;
}

HRESULT Evaluate(const std::shared_ptr<DocumentData>& data, xmlNode* contextNode, std::u16string_view xpath,
                 std::vector<Node>& matches, bool firstOnly)
{
    thread_local ExpressionCache cache;
    std::string text = ToUtf8(xpath);
    ExpressionCache::Expression& expression = cache.Find(text);
    std::vector<xmlNode*> found;
    if (!expression.simple || !WalksAsXPath(contextNode) ||
        !SelectSimplePath(*expression.simple, contextNode, data->doc, firstOnly, found))
        return EvaluateCompiled(data, contextNode, text, expression, matches, firstOnly);
    matches.clear();
    for (xmlNode* node : found) matches.push_back(NodeAccess::Make(data, node));
    return S_OK;
}

} // namespace

HRESULT Node::SelectNodes(std::u16string_view xpath, NodeList& out) const
{
    if (!node_) return E_POINTER;
    std::vector<Node> matches;
    HRESULT result = Evaluate(document_, NodeAccess::Raw(*this), xpath, matches, false);
    if (FAILED(result)) return result;
    NodeAccess::Nodes(out) = std::move(matches);
    out.Reset();
    return S_OK;
}

HRESULT Node::SelectSingleNode(std::u16string_view xpath, Node& out) const
{
    if (!node_) return E_POINTER;
    std::vector<Node> matches;
    HRESULT result = Evaluate(document_, NodeAccess::Raw(*this), xpath, matches, true);
    if (FAILED(result)) return result;
    out = matches.empty() ? Node() : std::move(matches.front());
    return matches.empty() ? S_FALSE : S_OK;
}

} // namespace platform::xml
