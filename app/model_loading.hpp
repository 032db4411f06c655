#pragma once

#include "app/line_group.hpp"
#include "document/mqo_document.hpp"
#include "kit/core/cores.hpp"

// Document coordinates enter the preview's left-handed space with z negated.
s3d::Point3D flipZ(const s3d::Point3D& p);

// One group per material (one opaque black group when there is none), holding every distinct edge of the
// faces that use it, object by object in first-insertion order. An edge that names a vertex its object does
// not have is left out.
// `threads` share the walk over the objects and the first touch of the segments' pages.
void appendDocumentLines(const MqoDocument& document, s3d::Array<LineGroup>& lineGroups,
                         unsigned threads = s3d::usableCores());
