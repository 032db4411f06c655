#pragma once

#include <string>

// One chunk of each kind, with every block the readers take or skip.
inline const std::string kEveryChunk =
    "Thumbnail {\nabc\n}\nScene {\n\tdirlights 1 {\n\t\tlight {\n\t\t\tdir 1 0 0\n\t\t}\n\t}\n}\n"
    "Material 1 {\n\"m\" col(1 0 0 1) tex(\"t.png\")\n}\nMaterialEx2 {\n\tmaterial 0 {\n\t\tshadertype \"x\"\n"
    "\t\tshaderparam {\n\t\t\tToon = 2\n\t\t}\n\t\tshadermappingparam {\n\t\t\ta {\n\t\t\t}\n\t\t}\n\t}\n}\n"
    "Object \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tvertexattr {\n\t\tuid {\n\t\t}\n\t}\n"
    "\tface 1 {\n\t\t3 V(0 1 2) M(0) UV(0 0 1 0 0 1) CRS(1 1 1)\n\t}\n}\nBlob {\n}\nEof\n";
