package apkdesk.launchers;

import java.io.File;
import java.nio.file.Path;
import java.nio.file.Paths;

/** Where a launcher jar lies (the resource folder) and where apktool keeps frameworks. */
final class Resources {
    private Resources() {
    }

    static File folder(Class<?> cls) throws Exception {
        return new File(cls.getProtectionDomain().getCodeSource().getLocation().toURI()).getParentFile();
    }

    // The folder apktool reads frameworks from on Linux when no -p is given.
    static Path frameworkDir() {
        final String data = System.getenv("XDG_DATA_HOME");
        if (data != null && !data.isEmpty())
            return Paths.get(data, "apktool", "framework");
        return Paths.get(System.getProperty("user.home"), ".local", "share", "apktool", "framework");
    }
}
