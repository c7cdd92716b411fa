package apkdesk.axmlprinter;

import brut.androlib.res.decoder.AXmlResourceParser;
import brut.androlib.res.decoder.ResAttrDecoder;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import org.xmlpull.v1.XmlPullParser;

/** Prints an APK's binary AndroidManifest.xml (or a bare one) as text XML. */
public final class AxmlPrinter {
    private static final String MANIFEST = "AndroidManifest.xml";
    private static final String[] FRAMEWORKS = {
        System.getProperty("user.home") + "/.local/share/apktool/framework/1.apk",
        "/usr/share/android-framework-res/framework-res.apk",
    };
    private static final String[] DIMEN_UNITS = {"px", "dp", "sp", "pt", "in", "mm"};
    private static final float[] RADIX_MULTS = {
        1.0f / (1 << 8), 1.0f / (1 << 15), 1.0f / (1 << 23), 1.0f / (1L << 31),
    };

    private final byte[] appArsc;
    private ResNames appNames;
    private ResNames frameworkNames;

    private AxmlPrinter(byte[] appArsc) {
        this.appArsc = appArsc;
    }

    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: java -jar axmlprinter2.jar APK|AndroidManifest.xml");
            System.exit(2);
        }
        try {
            String xml = run(new File(args[0]));
            PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
            out.print(xml);
            out.flush();
        } catch (Failure e) {
            System.err.println("axmlprinter2: " + e.getMessage());
            System.exit(1);
        } catch (Exception e) {
            System.err.println("axmlprinter2: cannot read " + args[0] + ": " + e);
            System.exit(1);
        }
    }

    private static final class Failure extends Exception {
        private static final long serialVersionUID = 1L;

        Failure(String message) {
            super(message);
        }
    }

    private static String run(File file) throws Exception {
        if (!file.isFile()) {
            throw new Failure("no such file: " + file);
        }
        byte[] head = new byte[4];
        try (InputStream in = Files.newInputStream(file.toPath())) {
            in.readNBytes(head, 0, 4);
        }
        if (head[0] == 'P' && head[1] == 'K') {
            try (ZipFile zip = new ZipFile(file)) {
                ZipEntry manifest = zip.getEntry(MANIFEST);
                if (manifest == null) {
                    throw new Failure("no " + MANIFEST + " in " + file);
                }
                byte[] axml = read(zip, manifest);
                ZipEntry arsc = zip.getEntry("resources.arsc");
                return new AxmlPrinter(arsc == null ? null : read(zip, arsc)).print(axml, MANIFEST + " in " + file);
            } catch (java.util.zip.ZipException e) {
                throw new Failure("not a valid APK (zip): " + file);
            }
        }
        // A binary XML file starts with chunk type 0x0003 (RES_XML_TYPE).
        if (head[0] != 3 || head[1] != 0) {
            throw new Failure("not an APK or binary " + MANIFEST + ": " + file);
        }
        return new AxmlPrinter(null).print(Files.readAllBytes(file.toPath()), file.toString());
    }

    private static byte[] read(ZipFile zip, ZipEntry entry) throws IOException {
        try (InputStream in = zip.getInputStream(entry)) {
            return in.readAllBytes();
        }
    }

    /** where names the XML in messages. */
    private String print(byte[] axml, String where) throws Failure {
        if (axml.length < 8 || axml[0] != 3 || axml[1] != 0) {
            throw new Failure("not a binary XML file: " + where);
        }
        AXmlResourceParser parser = new AXmlResourceParser(new ByteArrayInputStream(axml));
        parser.setAttrDecoder(new ValueFormatter());
        StringBuilder out = new StringBuilder("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
        boolean tagOpen = false;
        int depth = 0;
        try {
            for (int ev = parser.next(); ev != XmlPullParser.END_DOCUMENT; ev = parser.next()) {
                if (ev == XmlPullParser.START_TAG) {
                    if (tagOpen) {
                        out.append(">\n");
                    }
                    indent(out, depth).append('<').append(qname(parser.getPrefix(), parser.getName()));
                    int nsFrom = parser.getNamespaceCount(parser.getDepth() - 1);
                    int nsTo = parser.getNamespaceCount(parser.getDepth());
                    for (int i = nsFrom; i < nsTo; i++) {
                        out.append('\n');
                        indent(out, depth + 1).append("xmlns:").append(parser.getNamespacePrefix(i))
                            .append("=\"").append(escape(parser.getNamespaceUri(i), true)).append('"');
                    }
                    for (int i = 0; i < parser.getAttributeCount(); i++) {
                        out.append('\n');
                        indent(out, depth + 1)
                            .append(qname(parser.getAttributePrefix(i), attributeName(parser, i)))
                            .append("=\"").append(escape(parser.getAttributeValue(i), true)).append('"');
                    }
                    tagOpen = true;
                    depth++;
                } else if (ev == XmlPullParser.END_TAG) {
                    depth--;
                    if (tagOpen) {
                        out.append(" />\n");
                    } else {
                        indent(out, depth).append("</")
                            .append(qname(parser.getPrefix(), parser.getName())).append(">\n");
                    }
                    tagOpen = false;
                } else if (ev == XmlPullParser.TEXT && !parser.getText().isBlank()) {
                    if (tagOpen) {
                        out.append(">\n");
                        tagOpen = false;
                    }
                    indent(out, depth).append(escape(parser.getText().strip(), false)).append('\n');
                }
            }
        } catch (Exception e) {
            throw new Failure("cannot parse " + where + ": " + e.getMessage());
        }
        if (depth != 0 || out.indexOf("<", 5) < 0) {
            throw new Failure("truncated or empty " + where);
        }
        return out.toString();
    }

    /** Obfuscated manifests may strip attribute names; fall back to the attr id. */
    private String attributeName(AXmlResourceParser parser, int i) {
        String name = parser.getAttributeName(i);
        if (name != null && !name.isEmpty()) {
            return name;
        }
        int id = parser.getAttributeNameResource(i);
        String resolved = resolve(id);
        if (resolved != null && resolved.indexOf('/') >= 0) {
            return resolved.substring(resolved.indexOf('/') + 1);
        }
        return String.format("attr_0x%08x", id);
    }

    private static String qname(String prefix, String name) {
        return prefix == null || prefix.isEmpty() ? name : prefix + ":" + name;
    }

    private static StringBuilder indent(StringBuilder out, int depth) {
        return out.append("    ".repeat(Math.max(0, depth)));
    }

    private static String escape(String s, boolean attribute) {
        if (s == null) {
            return "";
        }
        StringBuilder b = new StringBuilder(s.length());
        for (char c : s.toCharArray()) {
            switch (c) {
                case '&': b.append("&amp;"); break;
                case '<': b.append("&lt;"); break;
                case '>': b.append("&gt;"); break;
                case '"': b.append(attribute ? "&quot;" : "\""); break;
                case '\n': b.append(attribute ? "&#10;" : "\n"); break;
                case '\r': b.append("&#13;"); break;
                case '\t': b.append(attribute ? "&#9;" : "\t"); break;
                default:
                    if (c < 0x20) {
                        b.append("&#").append((int) c).append(';');
                    } else {
                        b.append(c);
                    }
            }
        }
        return b.toString();
    }

    /** "type/name", "android:type/name" or null when the id is unknown. */
    private String resolve(int id) {
        try {
            if (id >>> 24 == 0x01) {
                if (frameworkNames == null) {
                    frameworkNames = loadFramework();
                }
                String n = frameworkNames.name(id);
                return n == null ? null : "android:" + n;
            }
            if (appNames == null) {
                appNames = new ResNames(appArsc == null ? new byte[0] : appArsc);
            }
            return appNames.name(id);
        } catch (RuntimeException e) {
            return null;
        }
    }

    private static ResNames loadFramework() {
        for (String path : FRAMEWORKS) {
            File f = new File(path);
            if (!f.isFile()) {
                continue;
            }
            try (ZipFile zip = new ZipFile(f)) {
                ZipEntry arsc = zip.getEntry("resources.arsc");
                if (arsc != null) {
                    return new ResNames(read(zip, arsc));
                }
            } catch (IOException e) {
                // try the next candidate
            }
        }
        return new ResNames(new byte[0]);
    }

    private String reference(int id) {
        String name = resolve(id);
        return name != null ? name : String.format("0x%08x", id);
    }

    private static String number(float f) {
        if (f == Math.rint(f) && Math.abs(f) < 1e9f) {
            return Long.toString((long) f);
        }
        return Float.toString(f);
    }

    private static float complex(int data) {
        return (data & 0xFFFFFF00) * RADIX_MULTS[(data >> 4) & 3];
    }

    /** Formats typed attribute values (android.util.TypedValue type codes). */
    private final class ValueFormatter extends ResAttrDecoder {
        @Override
        public String decode(int type, int data, String raw, int attrId) {
            switch (type) {
                case 0x00: return data == 1 ? "@empty" : "@null";
                case 0x01: case 0x07: return data == 0 ? "@null" : "@" + reference(data);
                case 0x02: case 0x08: return "?" + reference(data);
                case 0x03: return unescape(raw);
                case 0x04: return number(Float.intBitsToFloat(data));
                case 0x05: {
                    int unit = data & 0xF;
                    String suffix = unit < DIMEN_UNITS.length ? DIMEN_UNITS[unit] : "?" + unit;
                    return number(complex(data)) + suffix;
                }
                case 0x06: return number(complex(data) * 100) + ((data & 0xF) == 1 ? "%p" : "%");
                case 0x10: return Integer.toString(data);
                case 0x11: return "0x" + Integer.toHexString(data);
                case 0x12: return data != 0 ? "true" : "false";
                case 0x1c: case 0x1d: case 0x1e: case 0x1f: return String.format("#%08x", data);
                default:
                    return raw != null ? unescape(raw) : String.format("0x%08x", data);
            }
        }

        @Override
        public String decodeManifestAttr(int id) {
            return null;
        }

        /** The parser pre-escapes '&' and '<' in raw strings; undo it. */
        private String unescape(String s) {
            return s == null ? "" : s.replace("&lt;", "<").replace("&amp;", "&");
        }
    }
}
