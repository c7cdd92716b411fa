package apkdesk.axmlprinter;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Maps resource ids to "type/name" using a resources.arsc image.
 * Only names are needed, so entries are looked up lazily instead of
 * decoding whole tables (the framework table is ~30 MB).
 */
final class ResNames {
    private static final int RES_STRING_POOL = 0x0001;
    private static final int RES_TABLE = 0x0002;
    private static final int RES_TABLE_PACKAGE = 0x0200;
    private static final int RES_TABLE_TYPE = 0x0201;
    private static final int FLAG_SPARSE = 0x01;
    private static final int FLAG_OFFSET16 = 0x02;
    private static final int ENTRY_FLAG_COMPACT = 0x0008;
    private static final int NO_ENTRY = 0xFFFFFFFF;

    private final ByteBuffer buf;
    private final Map<Integer, Pkg> packages = new HashMap<>();

    private static final class Pkg {
        String name;
        int typeStrings;
        int keyStrings;
        final Map<Integer, List<Integer>> typeChunks = new HashMap<>();
    }

    ResNames(byte[] arsc) {
        buf = ByteBuffer.wrap(arsc).order(ByteOrder.LITTLE_ENDIAN);
        if (arsc.length < 12 || u16(0) != RES_TABLE) {
            return;
        }
        int pos = u16(2);
        while (pos + 8 <= arsc.length) {
            int size = buf.getInt(pos + 4);
            if (size < 8) {
                break;
            }
            if (u16(pos) == RES_TABLE_PACKAGE) {
                readPackage(pos, size);
            }
            pos += size;
        }
    }

    private void readPackage(int start, int size) {
        Pkg p = new Pkg();
        int id = buf.getInt(start + 8);
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < 128; i++) {
            char c = buf.getChar(start + 12 + 2 * i);
            if (c == 0) {
                break;
            }
            sb.append(c);
        }
        p.name = sb.toString();
        p.typeStrings = start + buf.getInt(start + 268);
        p.keyStrings = start + buf.getInt(start + 276);
        int end = start + size;
        int pos = start + u16(start + 2);
        while (pos + 8 <= end) {
            int csize = buf.getInt(pos + 4);
            if (csize < 8) {
                break;
            }
            if (u16(pos) == RES_TABLE_TYPE) {
                int typeId = buf.get(pos + 8) & 0xFF;
                p.typeChunks.computeIfAbsent(typeId, k -> new ArrayList<>()).add(pos);
            }
            pos += csize;
        }
        packages.putIfAbsent(id, p);
    }

    boolean hasPackage(int pkgId) {
        return packages.containsKey(pkgId);
    }

    String packageName(int pkgId) {
        Pkg p = packages.get(pkgId);
        return p == null ? null : p.name;
    }

    /** Returns "type/name" for an id, or null when it is not in this table. */
    String name(int resId) {
        Pkg p = packages.get(resId >>> 24);
        if (p == null) {
            return null;
        }
        int typeId = (resId >>> 16) & 0xFF;
        int index = resId & 0xFFFF;
        List<Integer> chunks = p.typeChunks.get(typeId);
        if (chunks == null) {
            return null;
        }
        for (int chunk : chunks) {
            int key = keyIndex(chunk, index);
            if (key >= 0) {
                String type = poolString(p.typeStrings, typeId - 1);
                String entry = poolString(p.keyStrings, key);
                return type == null || entry == null ? null : type + "/" + entry;
            }
        }
        return null;
    }

    private int keyIndex(int chunk, int index) {
        int flags = buf.get(chunk + 9) & 0xFF;
        int count = buf.getInt(chunk + 12);
        int entriesStart = chunk + buf.getInt(chunk + 16);
        int offsets = chunk + u16(chunk + 2);
        int offset = -1;
        if ((flags & FLAG_SPARSE) != 0) {
            for (int i = 0; i < count; i++) {
                if (u16(offsets + 4 * i) == index) {
                    offset = u16(offsets + 4 * i + 2) * 4;
                    break;
                }
            }
        } else if (index < count) {
            if ((flags & FLAG_OFFSET16) != 0) {
                int o = u16(offsets + 2 * index);
                offset = o == 0xFFFF ? -1 : o * 4;
            } else {
                int o = buf.getInt(offsets + 4 * index);
                offset = o == NO_ENTRY ? -1 : o;
            }
        }
        if (offset < 0) {
            return -1;
        }
        int entry = entriesStart + offset;
        if ((u16(entry + 2) & ENTRY_FLAG_COMPACT) != 0) {
            return u16(entry);
        }
        return buf.getInt(entry + 4);
    }

    private String poolString(int pool, int index) {
        if (u16(pool) != RES_STRING_POOL || index < 0 || index >= buf.getInt(pool + 8)) {
            return null;
        }
        boolean utf8 = (buf.getInt(pool + 16) & (1 << 8)) != 0;
        int strings = pool + buf.getInt(pool + 20);
        int at = strings + buf.getInt(pool + u16(pool + 2) + 4 * index);
        if (utf8) {
            at += (buf.get(at) & 0x80) != 0 ? 2 : 1;
            int len = buf.get(at) & 0xFF;
            if ((len & 0x80) != 0) {
                len = ((len & 0x7F) << 8) | (buf.get(at + 1) & 0xFF);
                at += 2;
            } else {
                at += 1;
            }
            return new String(buf.array(), at, len, StandardCharsets.UTF_8);
        }
        int len = u16(at);
        if ((len & 0x8000) != 0) {
            len = ((len & 0x7FFF) << 16) | u16(at + 2);
            at += 4;
        } else {
            at += 2;
        }
        return new String(buf.array(), at, len * 2, StandardCharsets.UTF_16LE);
    }

    private int u16(int pos) {
        return buf.getShort(pos) & 0xFFFF;
    }
}
