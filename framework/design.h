// Stored designs: a component, its published properties and the components it
// owns, as JSON.
//
//   { "class": "TForm1", "name": "Form1",
//     "properties": { "Caption": "...", "OnCreate": "FormCreate" },
//     "components": [ { "class": "TSkimlet", "name": "Skimlet1",
//                       "properties": { "Data": [ { "URL": "..." } ] } } ] }
//
// Text properties are JSON strings when they are valid UTF-8 and
// { "bytes": "<base64>" } otherwise, so every byte survives. Collections are
// arrays of item objects, nested persistent objects are objects, events are
// the names of handlers on the root component.
#pragma once

#include "framework/classes.h"

#include <QByteArray>
#include <QJsonObject>

#include <initializer_list>
#include <vector>

namespace framework {

// Parses the text of a stored design; raises EReadError when it is not a JSON object.
QJsonObject ParseDesign(const QByteArray& text);

// Reads a design into `root`: its name, its properties (collections are filled
// in place) and the components it owns. Only the classes in `classes` may be
// created. Events are bound to `root`'s methods by name. Raises EReadError,
// naming the property, for anything that does not fit: an unknown property or
// class, a value of the wrong type, a handler that does not exist.
void ReadComponent(const QJsonObject& design, TComponent* root,
                   const std::vector<const QMetaObject*>& classes = {});

// Writes `root`, its stored properties and the components it owns.
QJsonObject WriteComponent(const TComponent* root);

} // namespace framework
