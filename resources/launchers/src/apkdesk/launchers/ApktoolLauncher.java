package apkdesk.launchers;

import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Runs Debian's apktool with what APK Desk adds to its command lines without changing them:
 * builds use aapt2 (through the aapt2 front this jar carries, which turns manifest validation
 * errors into warnings) unless APKDESK_AAPT=1 asks for aapt; a failed decode removes the folder
 * it began; installing a framework never
 * writes through a link into the system's own framework file.
 */
public final class ApktoolLauncher {
    private ApktoolLauncher() {
    }

    public static void main(String[] args) throws Exception {
        final int command = commandIndex(args);
        final String name = command < 0 ? "" : args[command];
        if (name.equals("b") || name.equals("build")) {
            brut.apktool.Main.main(withAapt(args, command, Resources.folder(ApktoolLauncher.class)));
        } else if (name.equals("d") || name.equals("decode")) {
            decode(args, command);
        } else if ((name.equals("if") || name.equals("install-framework")) && !has(args, "-p", "--frame-path")) {
            installFramework(args, command);
        } else {
            brut.apktool.Main.main(args);
        }
    }

    // apktool's global options (-v, -q, --advanced, --version) come before the command.
    private static int commandIndex(String[] args) {
        for (int i = 0; i < args.length; i++) {
            if (!args[i].startsWith("-"))
                return i;
        }
        return -1;
    }

    private static boolean has(String[] args, String... options) {
        for (String arg : args) {
            for (String option : options) {
                if (arg.equals(option))
                    return true;
            }
        }
        return false;
    }

    // A decode that fails (an APK with no resource table, a broken file, a stop) leaves the
    // folder it had begun; the folder goes again when this run made it. One that was there
    // before is left alone.
    private static void decode(String[] args, int command) throws Exception {
        final File out = decodeTarget(args, command);
        if (out == null || out.exists()) {
            brut.apktool.Main.main(args);
            return;
        }
        final AtomicBoolean finished = new AtomicBoolean(false);
        // A hook, so that the folder also goes when the run is stopped or apktool exits itself.
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (finished.get() || new File(out, "apktool.yml").exists() || !out.exists())
                return;
            try {
                deleteTree(out.toPath());
                System.err.println("I: APK Desk: removed " + out + ", which this failed decode had begun");
            } catch (IOException e) {
                System.err.println("W: APK Desk: could not remove " + out + ": " + e.getMessage());
            }
        }));
        brut.apktool.Main.main(args);
        finished.set(true);
    }

    // The folder a decode writes: -o's value, else the APK's name without .apk in the
    // working folder, as apktool derives it.
    static File decodeTarget(String[] args, int command) {
        String apk = null;
        for (int i = command + 1; i < args.length; i++) {
            final String arg = args[i];
            if (arg.equals("-o") || arg.equals("--output"))
                return i + 1 < args.length ? new File(args[i + 1]) : null;
            if (arg.equals("-p") || arg.equals("--frame-path") || arg.equals("-t") || arg.equals("--frame-tag")
                || arg.equals("--api") || arg.equals("--api-level") || arg.equals("-api")) {
                i++;
                continue;
            }
            if (!arg.startsWith("-"))
                apk = arg;
        }
        if (apk == null)
            return null;
        final String base = new File(apk).getName();
        return new File(base.endsWith(".apk") ? base.substring(0, base.length() - 4) : base + ".out");
    }

    // Debian's apktool runs the aapt named by -a (its default is /usr/bin/aapt, for aapt2
    // builds too) once it finds an aapt2 in its class path, which this jar provides.
    static String[] withAapt(String[] args, int command, File resources) {
        if (has(args, "-a", "--aapt", "--use-aapt2"))
            return args;
        if ("1".equals(System.getenv("APKDESK_AAPT"))) {
            System.out.println("I: APK Desk: building resources with aapt (the aapt setting is 1)");
            return args;
        }
        System.out.println("I: APK Desk: building resources with aapt2; manifest elements newer than aapt2 are warnings"
                           + " (the aapt setting 1 switches to aapt)");
        final List<String> out = new ArrayList<>(Arrays.asList(args).subList(0, command + 1));
        out.add("--use-aapt2");
        out.add("-a");
        out.add(new File(resources, "aapt2-front.sh").getPath());
        out.addAll(Arrays.asList(args).subList(command + 1, args.length));
        return out.toArray(new String[0]);
    }

    // apktool opens N.apk in its framework folder for writing: where N.apk is a link to the
    // system's framework (how a fresh set-up provides Android's), it would overwrite that file.
    // The framework is installed into a folder of its own, then moved over the link.
    private static void installFramework(String[] args, int command) throws Exception {
        final Path target = Resources.frameworkDir();
        Files.createDirectories(target);
        final Path staging = Files.createTempDirectory(target, ".install-");
        try {
            final List<String> out = new ArrayList<>(Arrays.asList(args));
            out.add(command + 1, staging.toString());
            out.add(command + 1, "-p");
            brut.apktool.Main.main(out.toArray(new String[0]));
            try (DirectoryStream<Path> files = Files.newDirectoryStream(staging, "*.apk")) {
                for (Path file : files) {
                    final Path dest = target.resolve(file.getFileName());
                    Files.move(file, dest, StandardCopyOption.REPLACE_EXISTING);
                    System.out.println("I: APK Desk: framework installed as " + dest);
                }
            }
        } finally {
            deleteTree(staging);
        }
    }

    // Links are removed, never followed.
    static void deleteTree(Path dir) throws IOException {
        if (Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
            try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
                for (Path file : files)
                    deleteTree(file);
            }
        }
        Files.deleteIfExists(dir);
    }
}
