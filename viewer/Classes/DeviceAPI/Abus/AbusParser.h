// The viewer's reader of an ABUS camera's parameter list (request 0): the model, whether it pans
// and tilts, and the preset labels, which become the presets' Ids too (presets are recalled by
// name).
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state.
class AbusParser : public QNInitRequestParserProtocol {
public:
    // parseParameterList on the reply body, whatever the request number.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // Lines at "\n" split at their first "=": "root.Properties.PTZ.PTZ" "yes" and
    // "root.PTZ.Enabled" "on" set the PTZ flag (the later line decides), the brand's short name
    // or number the model "Abus <value>" (the later line wins), "root.PTZ.PresetPos.P*.Label"
    // values other than "None" the labels in order. No model: -1 and "Could not detect device
    // model" (in the user's language), the camera unchanged. Else IsCamera 1, ModelName, the
    // children released; with PTZ one preset per label (Name and Id the label) and
    // PtzCapabilities 67 (3 without labels), without it no PtzCapabilities; 0.
    static int parseParameterList(std::string_view text, QNLib::Container* camera, std::string& error);
};
