// A device's request template bound to its parameter container, turned into a fresh request (and
// a loader for it) each time one is wanted.
#pragma once

#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"

namespace QNLib::Network::Client {

// The request for a template against a container (null: the template's texts unexpanded):
// the URL, body and headers expanded, the method's name, the stored challenge, the body bytes
// unchanged, and the credentials from UserName (11) and Password (12) up the parent chain.
// In the URL and in a text body, user name and password are percent-encoded as data when they are
// inserted; the whole URL is then percent-encoded with "@#+" reserved, leaving "%XX" escapes as they are.
HttpServer::Request expandRequestTemplate(const HttpApiRequest& templ, const Container* container);

// Lives on the thread that uses it (the service thread as a rule); not copyable.
class ConfiguredLoaderFactory {
public:
    // Copies the template and holds the container (a new empty one when null).
    ConfiguredLoaderFactory(const HttpApiRequest& templ, Container* container);
    ConfiguredLoaderFactory(const ConfiguredLoaderFactory&) = delete;
    ConfiguredLoaderFactory& operator=(const ConfiguredLoaderFactory&) = delete;

    // Expands the template anew, so parameters changed since the last call show, and starts a
    // loader through AsioUrlLoaderFactory::instance(); its failures are those of createLoader.
    IUrlLoaderPtr createLoader(const IUrlLoaderDelegatePtr& delegate, int key, void* userData);
    // Sets the parameter (any code, named or not) on the bound container; returns 0.
    int setParam(int code, const std::string& value);

    const HttpApiRequest& getTemplate() const { return template_; }
    Container* getContainer() const { return container_.get(); }

private:
    HttpApiRequest template_;
    AutoContainer container_;
};

}  // namespace QNLib::Network::Client
