// Template expansion into a request, with the URL encoding that keeps credentials intact, and the
// factory that makes a loader from a freshly expanded request.
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/LoaderUrl.h"

namespace QNLib::Network::Client {
namespace {

std::string fillTemplate(const Container* container, const std::string& templ,
                         const TemplateValueFilter& filter = {}) {
    return Container::expandTemplate(container, templ, filter);
}

}  // namespace

HttpServer::Request expandRequestTemplate(const HttpApiRequest& templ, const Container* container) {
    HttpServer::Request request;
    const TemplateValueFilter credentialsAsData = [](ParamName code, const std::string& value) {
        return code == UserName || code == Password ? encodeUrlData(value) : value;
    };
    request.uri = encodeWholeUrl(fillTemplate(container, templ.url, credentialsAsData));
    request.method = templ.getMethodName();
    request.authChallenge = templ.authChallenge;
    request.bodyData = templ.bodyData;
    // A text body is a form as a rule (the Exacq login's "u={11}&p={12}&..."): the credentials
    // go in as data there too, so that "&", "=", "+" or "%" in them stay inside their value.
    if (!templ.body.empty()) request.body = fillTemplate(container, templ.body, credentialsAsData);
    for (const auto& [name, value] : templ.headers) request.headers[name] = fillTemplate(container, value);
    if (container) {
        request.credentials.user = container->getParam(UserName, true);
        request.credentials.passw = container->getParam(Password, true);
    }
    return request;
}

ConfiguredLoaderFactory::ConfiguredLoaderFactory(const HttpApiRequest& templ, Container* container)
    : template_(templ), container_(container ? AutoContainer(container) : Container::create()) {}

IUrlLoaderPtr ConfiguredLoaderFactory::createLoader(const IUrlLoaderDelegatePtr& delegate, int key,
                                                    void* userData) {
    return AsioUrlLoaderFactory::instance().createLoader(
        delegate, expandRequestTemplate(template_, container_.get()), key, userData);
}

int ConfiguredLoaderFactory::setParam(int code, const std::string& value) {
    container_->setParam(static_cast<ParamName>(code), value);
    return 0;
}

}  // namespace QNLib::Network::Client
