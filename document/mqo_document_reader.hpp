#pragma once

#include "document/mqo_blocks.hpp"
#include "document/mqo_document.hpp"
#include "kit/core/text_reader.hpp"

// Reads a whole Metasequoia text document into `document`, which starts with its defaults. False when the
// first line is not "Metasequoia Document" (or there is none) and when anything throws while reading; a
// document cut short anywhere reads as true with what came before the cut.
// The lines of large vertex and face blocks are parsed on `threading.threads` threads; the document read is the
// same on any number.
bool readMqoDocument(s3d::TextReader& reader, MqoDocument& document, const MqoThreading& threading = {});
// The same on threads that the caller keeps from document to document.
bool readMqoDocument(s3d::TextReader& reader, MqoDocument& document, MqoBlockWorkers& workers);
