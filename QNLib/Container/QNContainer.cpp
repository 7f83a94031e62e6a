// The model tree's node: references, parameters, children, named slots, picture, resolutions,
// device type, capabilities and the deep copy.
#include "QNLib/Container/QNContainer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"

namespace QNLib {

namespace {

// Codes in use without a text name.
constexpr ParamName kRtspPortOfUrl = static_cast<ParamName>(96);

constexpr int kHttpDefaultPort = 80;
constexpr int kRtspDefaultPort = 554;

std::atomic<DeviceApiLookup> gDeviceApiLookup{nullptr};

// White space as the C locale's isspace sees it, whatever the process locale is.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithNoCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}

}  // namespace

const char* containerTypeName(ContainerType type) {
    switch (type) {
        case ctSnapshots:
            return "Snapshots";
        case ctMovies:
            return "Movies";
        case ctTriggers:
            return "Triggers";
        case ctMaps:
            return "Maps";
        case ctObjectClasses:
            return "Object Classes";
        case ctCameras:
            return "Cameras";
        case ctUsers:
            return "Users";
        case ctSchedules:
            return "Schedules";
        case ctIdentities:
            return "Identities";
        case ctDoors:
            return "Doors";
        case ctAreas:
            return "Areas";
        case ctAppliances:
            return "Appliances";
        case ctPanels:
            return "Panels";
        case ctRoles:
            return "Roles";
        case ctStorages:
            return "Storages";
        case ctMailAccounts:
            return "Mail Accounts";
        case ctFtpAccounts:
            return "FTP Accounts";
    }
    return nullptr;
}

const std::vector<ParamName>& getConnectionParamNames() {
    static const std::vector<ParamName> names{Name, Address, Port, UserName, Password, Protocol};
    return names;
}

void setDeviceApiLookup(DeviceApiLookup lookup) {
    gDeviceApiLookup.store(lookup);
}

IHttpApi* lookupDeviceApi(const std::string& typeId) {
    DeviceApiLookup lookup = gDeviceApiLookup.load();
    return lookup ? lookup(typeId) : nullptr;
}

// ---- creation and references

Container::Container(Container* parent, const ParamPair* pairs, int count) : parent_(parent) {
    setParams(pairs, count);
    const std::string uuid = String::generateUuid();
    params_.set(CurrentUUID, uuid);
    params_.set(UUID, uuid);
}

Container::~Container() = default;

AutoContainer Container::create(Container* parent, const ParamPair* pairs, int count) {
    return AutoContainer::adopt(new Container(parent, pairs, count));
}

void Container::addRef() {
    refCount_.fetch_add(1, std::memory_order_relaxed);
}

void Container::release() {
    const int before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) {
        assert(false);
        return;
    }
    if (before == 1) delete this;
}

Container* Container::getRoot() {
    Container* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

// ---- parameters

const std::string* Container::findParam(ParamName code, bool inherit) const {
    for (const Container* c = this; c; c = c->parent_) {
        if (const std::string* value = c->params_.find(code)) return value;
        if (!inherit) break;
    }
    return nullptr;
}

void Container::setParam(ParamName code, const std::string& text) {
    params_.set(code, text);
}

void Container::setParams(const ParamPair* pairs, int count) {
    if (!pairs) return;
    for (int i = 0; i < count; ++i) params_.set(pairs[i].code, pairs[i].value ? pairs[i].value : "");
}

void Container::setParamInt(ParamName code, int value) {
    params_.setInt(code, value);
}

void Container::setParamDouble(ParamName code, double value) {
    params_.setDouble(code, value);
}

std::string Container::getParam(ParamName code, bool inherit) const {
    const std::string* value = findParam(code, inherit);
    return value ? *value : std::string();
}

int Container::getParamInt(ParamName code, bool inherit) const {
    const std::string* value = findParam(code, inherit);
    return value ? ParamValueMap::intFromText(*value) : 0;
}

int64_t Container::getParamInt64(ParamName code, bool inherit) const {
    const std::string* value = findParam(code, inherit);
    return value ? ParamValueMap::int64FromText(*value) : 0;
}

double Container::getParamDouble(ParamName code, bool inherit) const {
    const std::string* value = findParam(code, inherit);
    return value ? ParamValueMap::doubleFromText(*value) : 0.0;
}

bool Container::hasParam(ParamName code, bool inherit) const {
    return findParam(code, inherit) != nullptr;
}

void Container::removeParam(ParamName code) {
    params_.remove(code);
}

void Container::clearParams() {
    params_.clear();
}

int Container::getParamsCount() const {
    return params_.size();
}

int Container::getParamAt(int index, ParamName& code, std::string& text) const {
    return params_.getAt(index, code, text);
}

void Container::copyAllParams(const Container* other) {
    if (!other || other == this) return;
    for (const auto& [code, text] : other->params_.entries()) params_.set(code, text);
}

void Container::copyListedParams(const Container* other, const std::vector<ParamName>& codes) {
    if (!other) return;
    for (ParamName code : codes)
        if (const std::string* value = other->params_.find(code)) params_.set(code, std::string(*value));
}

void Container::copyParam(const Container* other, ParamName code) {
    if (!other) return;
    if (const std::string* value = other->findParam(code, true)) params_.set(code, std::string(*value));
}

int Container::setUrlParam(ParamName code, const std::string& url, const std::string& scheme) {
    const int inheritedPort = getParamInt(Port, true);
    const int defaultPort = hasParam(Port, true) ? inheritedPort : kHttpDefaultPort;
    std::string urlScheme, host, path;
    int port = 0;
    if (String::splitUrl(url, urlScheme, host, path, port, defaultPort) != 0) {
        // The URL came from the device; keep the log line free of any credentials in it.
        logErrorCode(__FILE__, __LINE__, "device reported a URL without host for parameter", code);
        return -1;
    }
    if (port != 0 && port != kRtspDefaultPort && port != inheritedPort && scheme == "rtsp")
        setParamInt(kRtspPortOfUrl, port);
    const std::string base = String::makeUrl(scheme.empty() ? getParam(Protocol, true) : scheme,
                                             getParam(Address, true), inheritedPort);
    setParam(code, base + path);
    return 0;
}

void Container::normalizeAddress() {
    std::string address = getParam(Address, true);
    size_t first = 0;
    size_t last = address.size();
    while (first < last && isCSpace(address[first])) ++first;
    while (last > first && isCSpace(address[last - 1])) --last;
    address = address.substr(first, last - first);
    if (startsWithNoCase(address, "HTTP://"))
        address.erase(0, 7);
    else if (startsWithNoCase(address, "HTTPS://"))
        address.erase(0, 8);
    if (size_t slash = address.find('/'); slash != std::string::npos) address.erase(slash);
    // A port typed after the host: a colon and any digits at the very end (a lone colon too).
    size_t digits = address.size();
    while (digits > 0 && address[digits - 1] >= '0' && address[digits - 1] <= '9') --digits;
    if (digits > 0 && address[digits - 1] == ':') address.erase(digits - 1);
    setParam(Address, address);
}

// ---- children

void Container::addChild(Container* child) {
    assert(child);
    if (!child) return;
    children_.push_back(child);
    child->addRef();
    child->parent_ = this;
}

Container* Container::addNewChild() {
    auto* child = new Container(this);
    children_.push_back(child);
    return child;
}

void Container::removeChild(Container* child) {
    if (!child) return;
    if (auto it = std::find(children_.begin(), children_.end(), child); it != children_.end()) {
        children_.erase(it);
    } else {
        auto slot = std::find_if(namedChildren_.begin(), namedChildren_.end(),
                                 [child](const auto& entry) { return entry.second == child; });
        if (slot == namedChildren_.end()) return;
        namedChildren_.erase(slot);
    }
    child->parent_ = nullptr;
    child->release();
}

void Container::removeAllChildren() {
    std::vector<Container*> children;
    children.swap(children_);
    for (Container* child : children) {
        child->parent_ = nullptr;
        child->release();
    }
}

void Container::releaseChildren(bool recursive) {
    std::vector<Container*> children;
    children.swap(children_);
    for (Container* child : children) {
        if (recursive) child->releaseChildren(true);
        child->release();
    }
}

int Container::getChildrenCount() const {
    return static_cast<int>(children_.size());
}

Container* Container::getChildAt(int index) {
    return index >= 0 && index < getChildrenCount() ? children_[index] : nullptr;
}

const Container* Container::getChildAt(int index) const {
    return index >= 0 && index < getChildrenCount() ? children_[index] : nullptr;
}

int Container::indexOfChild(const Container* child) const {
    auto it = std::find(children_.begin(), children_.end(), child);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

bool Container::hasChild(const Container* c) const {
    return indexOfChild(c) >= 0;
}

bool Container::hasDescendant(const Container* c) const {
    if (c == this) return true;
    return std::any_of(children_.begin(), children_.end(),
                       [c](const Container* child) { return child->hasDescendant(c); });
}

bool Container::hasDescendantDeep(const Container* c) const {
    if (c == this) return true;
    for (const Container* child : children_)
        if (child->hasDescendantDeep(c)) return true;
    for (const auto& [type, child] : namedChildren_)
        if (child && child->hasDescendantDeep(c)) return true;
    return false;
}

bool Container::isNamedChild(const Container* c) const {
    return std::any_of(namedChildren_.begin(), namedChildren_.end(),
                       [c](const auto& entry) { return entry.second == c; });
}

const Container* Container::findChildByParam(ParamName code, const std::string& text) const {
    for (const Container* child : children_) {
        const std::string* value = child->findParam(code, true);
        if (value && *value == text) return child;
    }
    return nullptr;
}

Container* Container::findChildByParam(ParamName code, const std::string& text) {
    return const_cast<Container*>(std::as_const(*this).findChildByParam(code, text));
}

const Container* Container::findChildByIntParam(ParamName code, int value) const {
    return findChildByParam(code, ParamValueMap::intText(value));
}

Container* Container::findChildByIntParam(ParamName code, int value) {
    return findChildByParam(code, ParamValueMap::intText(value));
}

Container* Container::findGrandchildByParam(ParamName code, const std::string& text) {
    for (Container* child : children_)
        if (Container* found = child->findChildByParam(code, text)) return found;
    return nullptr;
}

Container* Container::findDescendantByParam(ParamName code, const std::string& text) {
    const std::string* value = findParam(code, true);
    if (value && *value == text) return this;
    for (Container* child : children_)
        if (Container* found = child->findDescendantByParam(code, text)) return found;
    for (const auto& [type, child] : namedChildren_)
        if (child)
            if (Container* found = child->findDescendantByParam(code, text)) return found;
    return nullptr;
}

Container* Container::findDescendantWithParam(ParamName code) {
    if (params_.has(code)) return this;
    for (Container* child : children_)
        if (Container* found = child->findDescendantWithParam(code)) return found;
    for (const auto& [type, child] : namedChildren_)
        if (child)
            if (Container* found = child->findDescendantWithParam(code)) return found;
    return nullptr;
}

int Container::countParamMatchesBefore(ParamName code, const std::string& text, const Container* stop,
                                       bool& reached) const {
    if (this == stop) {
        reached = true;
        return 0;
    }
    const std::string* own = params_.find(code);
    int count = own && *own == text ? 1 : 0;
    for (const Container* child : children_) {
        if (reached) break;
        count += child->countParamMatchesBefore(code, text, stop, reached);
    }
    return count;
}

void Container::sortChildrenByName() {
    std::vector<std::pair<std::string, Container*>> named;
    named.reserve(children_.size());
    for (Container* child : children_) named.emplace_back(child->getParam(Name, true), child);
    // std::string compares bytes as unsigned char, so the order does not depend on the locale.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < named.size(); ++i) children_[i] = named[i].second;
}

// ---- named children

bool Container::hasNamedChild(ContainerType type) const {
    return namedChildren_.count(type) != 0;
}

Container* Container::getNamedChild(ContainerType type) const {
    auto it = namedChildren_.find(type);
    return it == namedChildren_.end() ? nullptr : it->second;
}

Container* Container::obtainNamedChild(ContainerType type) {
    Container*& slot = namedChildren_[type];
    if (!slot) {
        slot = new Container(this);
        slot->setNameFromType(type);
    }
    return slot;
}

void Container::setNamedChild(ContainerType type, Container* child) {
    assert(child);
    if (!child) return;
    child->addRef();
    Container*& slot = namedChildren_[type];
    if (slot) slot->release();
    slot = child;
    child->setNameFromType(type);
}

void Container::appendNamedChild(ContainerType type, Container* child) {
    assert(child);
    if (!child) return;
    obtainNamedChild(type)->addChild(child);
}

void Container::removeNamedChild(ContainerType type) {
    auto it = namedChildren_.find(type);
    if (it == namedChildren_.end()) return;
    Container* child = it->second;
    namedChildren_.erase(it);
    if (child) child->release();
}

int Container::getNamedChildrenCount() const {
    return static_cast<int>(namedChildren_.size());
}

int Container::getNamedChildAt(int index, ContainerType& type, Container*& child) const {
    if (index < 0 || index >= getNamedChildrenCount()) return -1;
    auto it = std::next(namedChildren_.begin(), index);
    type = it->first;
    child = it->second;
    return 0;
}

int Container::namedChildByIndex(int index, ContainerType& type, Container*& child) const {
    if (getNamedChildAt(index, type, child) != 0) return -1;
    assert(child);
    return 0;
}

int Container::countNamedChildItems(ContainerType type) const {
    const Container* slot = getNamedChild(type);
    int count = slot ? slot->getChildrenCount() : 0;
    for (const Container* child : children_) count += child->countNamedChildItems(type);
    return count;
}

void Container::setNameFromType(ContainerType type) {
    if (const char* name = containerTypeName(type)) setParam(Name, name);
}

// ---- picture

AutoVideoSample Container::getPicture() {
    if (picture_) return picture_;
    std::vector<uint8_t> bytes;
    if (const std::string* image = params_.find(SavedImagePath)) {
        if (readFile(*image, bytes) != 0) return {};
    } else if (const std::string* movie = params_.find(SavedMoviePath)) {
        // A preview may lie past 2 GiB in a long movie.
        const int64_t offset = getParamInt64(PreviewFileOffset, true);
        const int64_t length = getParamInt64(PreviewFileLen, true);
        if (length == 0 || readFile(*movie, bytes, offset, length) != 0) return {};
    } else {
        return {};
    }
    AutoVideoSample sample = deserializeSample(bytes.data(), bytes.size());
    if (sample) picture_ = sample;
    return sample;
}

void Container::setPicture(const AutoVideoSample& sample) {
    if (!sample) {
        picture_.reset();
        return;
    }
    const int type = sample->sampleType();
    if (type == stJPEG || type == stPNG || (type == stH264 && sample->isKeyFrame())) picture_ = sample;
}

// ---- resolutions

void Container::addResolution(const Resolution& resolution) {
    resolutions_.insert(resolution);
}

void Container::addResolutionSize(int width, int height) {
    resolutions_.insert(Resolution(width, height));
}

void Container::addNamedResolution(int width, int height, const std::string& command) {
    resolutions_.insert(Resolution(width, height, command));
}

int Container::getResolutionsCount() const {
    return static_cast<int>(resolutions_.size());
}

Resolution Container::getResolutionAt(int index) const {
    if (index < 0 || index >= getResolutionsCount()) return Resolution(0, 0);
    return *std::next(resolutions_.begin(), index);
}

void Container::clearResolutions() {
    resolutions_.clear();
}

// ---- device type and capabilities

IHttpApi* Container::getApi() const {
    for (const Container* c = this; c; c = c->parent_)
        if (c->api_) return c->api_;
    return nullptr;
}

void Container::setCapabilities(const CapabilityList& list) {
    if (&list != &capabilities_) capabilities_ = list;
}

void Container::applyCapabilityDefaults(const CapabilityList& list) {
    for (const auto& [key, capability] : list.keyedEntries())
        applyCapabilityDefault(CapabilityList::codeOfKey(key), capability);
}

void Container::applyCapabilityDefault(ParamName code, const Capability& capability) {
    if (hasParam(code, true)) return;
    switch (capability.getKind()) {
        case Capability::Kind::String:
        case Capability::Kind::StringEnum:
            setParam(code, capability.getDefaultString());
            break;
        case Capability::Kind::Bool:
        case Capability::Kind::Int:
            setParamInt(code, capability.getDefaultInt());
            break;
        default:
            break;
    }
}

// ---- deep copy

void Container::copyFrom(const Container* other) {
    if (!other) return;
    if (other == this || other->hasDescendantDeep(this)) {
        // Copying straight from a tree that holds this container would append to the lists the
        // copy walks and never end. Copy from a detached replica of it instead.
        Container* snapshot = other->cloneDetached(nullptr);
        copyFromDistinct(snapshot);
        snapshot->releaseCopiedTree();
        snapshot->release();
        return;
    }
    copyFromDistinct(other);
}

void Container::copyFromDistinct(const Container* other) {
    copyAllParams(other);
    for (const Container* child : other->children_) addNewChild()->copyFromDistinct(child);
    if (other != this) {
        resolutions_ = other->resolutions_;
        capabilities_ = other->capabilities_;
    }
    for (const auto& [type, named] : other->namedChildren_) {
        if (!named) continue;
        auto* copy = new Container();
        copy->copyFromDistinct(named);
        appendNamedChild(type, copy);
        copy->release();
    }
    api_ = lookupDeviceApi(getParam(DeviceType, true));
}

Container* Container::cloneDetached(Container* parent) const {
    auto* clone = new Container(parent);
    clone->params_ = params_;
    for (const Container* child : children_) clone->children_.push_back(child->cloneDetached(clone));
    clone->resolutions_ = resolutions_;
    clone->api_ = api_;
    for (const auto& [type, named] : namedChildren_)
        if (named) clone->namedChildren_[type] = named->cloneDetached(clone);
    clone->capabilities_ = capabilities_;
    return clone;
}

void Container::releaseCopiedTree() {
    for (Container* child : children_) {
        child->releaseCopiedTree();
        child->release();
    }
    children_.clear();
    for (auto& [type, named] : namedChildren_) {
        if (!named) continue;
        named->releaseCopiedTree();
        named->release();
    }
    namedChildren_.clear();
}

// ---- AutoContainer

AutoContainer::AutoContainer(Container* container) : container_(container) {
    if (container_) container_->addRef();
}

AutoContainer AutoContainer::adopt(Container* container) {
    AutoContainer result;
    result.container_ = container;
    return result;
}

AutoContainer::AutoContainer(const AutoContainer& other) : AutoContainer(other.container_) {}

AutoContainer::AutoContainer(AutoContainer&& other) noexcept : container_(other.container_) {
    other.container_ = nullptr;
}

AutoContainer& AutoContainer::operator=(const AutoContainer& other) {
    return *this = other.container_;
}

AutoContainer& AutoContainer::operator=(AutoContainer&& other) noexcept {
    if (this != &other) {
        Container* old = container_;
        container_ = other.container_;
        other.container_ = nullptr;
        if (old) old->release();
    }
    return *this;
}

AutoContainer& AutoContainer::operator=(Container* container) {
    if (container) container->addRef();
    Container* old = container_;
    container_ = container;
    if (old) old->release();
    return *this;
}

AutoContainer::~AutoContainer() {
    reset();
}

void AutoContainer::reset() {
    Container* old = container_;
    container_ = nullptr;
    if (old) old->release();
}

}  // namespace QNLib
