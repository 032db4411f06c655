/*
 * Writes one package of 64 dots and two lines in SetUp, then checks it as a whole. Each XML part
 * is validated by xmllint against the schema chosen by its root element's namespace, and each
 * member must be covered by a Default or Override content type. Each internal relationship target
 * must be one of the member names, and no p:cNvPr id may repeat within a slide-family part. Every
 * test reads the members and names that SetUp filled, so SetUp must succeed before any test body
 * means anything.
 */
#include "package/package_writer.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "package_support.hpp"

namespace fs = std::filesystem;

namespace {

// TESSALINE_SHARED_DIR comes from the build; when this folder is absent the schema test skips
// instead of failing.
const fs::path schemas = fs::path(TESSALINE_SHARED_DIR) / "schemas";

// Schema of each root namespace. docProps/core.xml has none here: its schema imports Dublin Core from the
// network.
const std::map<std::string, std::string> schemaOfNamespace = {
    {"http://schemas.openxmlformats.org/presentationml/2006/main", "transitional/pml.xsd"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "transitional/dml-main.xsd"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
     "transitional/shared-documentPropertiesExtended.xsd"},
    {"http://schemas.openxmlformats.org/package/2006/content-types", "opc/opc-contentTypes.xsd"},
    {"http://schemas.openxmlformats.org/package/2006/relationships", "opc/opc-relationships.xsd"},
};

// Picks the namespace declaration that matches the root's prefix. For example, "p:presentation"
// looks up "xmlns:p" and an unprefixed "Types" looks up "xmlns". A missing declaration gives an
// empty string, which matches no key in schemaOfNamespace.
std::string rootNamespace(const tinyxml2::XMLElement& root) {
    const std::string name = root.Name();
    const std::size_t colon = name.find(':');
    const std::string attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    const char* value = root.Attribute(attribute.c_str());
    return value ? value : "";
}

// Both extensions hold XML text; other members, such as the JPEG thumbnail, are left out of schema
// validation.
bool isXmlPart(const std::string& name) {
    return name.ends_with(".xml") || name.ends_with(".rels");
}

// "ppt/slides/_rels/slide1.xml.rels" with target "../slideLayouts/x.xml" names "ppt/slideLayouts/x.xml".
std::string resolveTarget(const std::string& relsName, const std::string& target) {
    // A leading slash makes the target package-absolute. Otherwise it is relative to the folder
    // that holds the _rels folder. For "_rels/.rels" that folder is empty, so a target
    // "docProps/app.xml" stays as it is.
    if (target.starts_with('/')) return target.substr(1);
    const fs::path relsFolder = fs::path(relsName).parent_path();
    return (relsFolder.parent_path() / target).lexically_normal().generic_string();
}

class PackageValidity : public ::testing::Test {
protected:
    // gtest does not run the test body after a fatal failure in SetUp, so the tests can read
    // members without checking them again. The working directory is changed only while savePptx
    // reads the template.
    void SetUp() override {
        WorkingDirectory there{builtTemplateParent()};
        s3d::Array<DotShape> dots;
        // The red channel i * 4 reaches at most 252 at i = 63, so the uint8_t cast never wraps.
        for (int i = 0; i < 64; ++i) dots.push_back({i * 142875, 0, 142875, 142875, {std::uint8_t(i * 4), 0, 0, 255}});
        const s3d::Array<LineShape> lines{{{0, 0, 0, 255}, 0, 0, 9144000, 5143500, false, false},
                                          {{0, 0, 255, 255}, 100, 100, 0, 5000, true, true}};
        const auto path = folder.path() / "package.pptx";
        ASSERT_TRUE(savePptx(dots, lines, s3d::fromUtf8(path.string()), 4));
        members = readZipMembers(path);
        ASSERT_EQ(members.size(), packagePartCount);
        for (const auto& m : members) names.insert(m.name);
    }

    TemporaryFolder folder;
    std::vector<ZipMember> members;
    std::set<std::string> names;
};

TEST_F(PackageValidity, EveryXmlPartValidatesAgainstItsSchema) {
    if (!fs::exists(schemas)) GTEST_SKIP() << "no schemas at " << schemas;
    for (const auto& m : members) {
        if (!isXmlPart(m.name) || m.name == "docProps/core.xml") continue;
        SCOPED_TRACE(m.name);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(m.bytes.data(), m.bytes.size()), tinyxml2::XML_SUCCESS);
        const auto schema = schemaOfNamespace.find(rootNamespace(*document.RootElement()));
        ASSERT_NE(schema, schemaOfNamespace.end()) << "unknown root namespace";
        // xmllint validates a file on disk, so each part is written to the same file and replaces
        // the one before it.
        const fs::path file = folder.path() / "part.xml";
        writeFile(file, m.bytes);
        // --nonet keeps xmllint from fetching anything over the network, and --noout limits its
        // output to the verdict and errors.
        const auto result = runCommand("xmllint --noout --nonet --schema " +
                                       shellQuote((schemas / schema->second).string()) + " " + shellQuote(file));
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

TEST_F(PackageValidity, EveryPartHasAContentTypeAndThereAreNoFolders) {
    tinyxml2::XMLDocument types;
    // The first member is taken to be [Content_Types].xml, the order that the writer tests pin.
    ASSERT_EQ(types.Parse(members.front().bytes.data(), members.front().bytes.size()), tinyxml2::XML_SUCCESS);
    std::set<std::string> extensions, overrides;
    for (auto* e = types.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::string(e->Name()) == "Default") extensions.insert(e->Attribute("Extension"));
        if (std::string(e->Name()) == "Override") overrides.insert(e->Attribute("PartName"));
    }
    // Override part names start with '/' and member names do not, hence substr(1) here and the "/"
    // added in the loop below.
    for (const auto& override : overrides) EXPECT_TRUE(names.count(override.substr(1))) << override;
    for (const auto& m : members) {
        // A name ending in '/' would be a folder entry, which a package must not contain.
        EXPECT_FALSE(m.name.ends_with('/')) << m.name;
        // The content-types part is the only member that is not expected to be listed in itself.
        if (m.name == "[Content_Types].xml") continue;
        // By the packaging rules "_rels/.rels" has the extension "rels".
        const std::string extension = m.name.substr(m.name.rfind('.') + 1);
        // A member passes with either its own Override or a Default for its extension. For
        // example, "docProps/thumbnail.jpeg" needs a "jpeg" Default unless it is overridden. A
        // name with no dot makes rfind give npos, which wraps to 0, so the whole name is compared
        // as the extension.
        EXPECT_TRUE(overrides.count("/" + m.name) || extensions.count(extension)) << m.name;
    }
}

TEST_F(PackageValidity, EveryInternalRelationshipTargetExists) {
    for (const auto& m : members) {
        if (!m.name.ends_with(".rels")) continue;
        tinyxml2::XMLDocument rels;
        ASSERT_EQ(rels.Parse(m.bytes.data(), m.bytes.size()), tinyxml2::XML_SUCCESS) << m.name;
        for (auto* r = rels.RootElement()->FirstChildElement("Relationship"); r; r = r->NextSiblingElement()) {
            // External targets point outside the package, so they are not looked up among the
            // members.
            if (const char* mode = r->Attribute("TargetMode"); mode && std::string(mode) == "External") continue;
            const std::string target = resolveTarget(m.name, r->Attribute("Target"));
            EXPECT_TRUE(names.count(target)) << m.name << " -> " << target;
        }
    }
}

TEST_F(PackageValidity, ShapeIdsAreUniqueInEveryPart) {
    for (const auto& m : members) {
        // The prefix "ppt/slide" also takes the slideLayouts and slideMasters parts, while the
        // ".xml" suffix leaves out their .rels files.
        if (!m.name.starts_with("ppt/slide") || !m.name.ends_with(".xml")) continue;
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(m.bytes.data(), m.bytes.size()), tinyxml2::XML_SUCCESS) << m.name;
        std::set<int> ids;
        std::size_t count = 0;
        // Depth-first over every element, without recursion.
        std::vector<const tinyxml2::XMLElement*> pending{document.RootElement()};
        while (!pending.empty()) {
            const auto* e = pending.back();
            pending.pop_back();
            if (std::string(e->Name()) == "p:cNvPr") {
                ids.insert(e->IntAttribute("id"));
                ++count;
            }
            for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) pending.push_back(c);
        }
        // The set keeps one copy of each id, so a repeat makes it smaller than the count. For
        // example, ids 2, 3, 3 give a set size of 2 against a count of 3.
        EXPECT_EQ(ids.size(), count) << m.name;
    }
}

}  // namespace
