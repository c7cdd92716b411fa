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
 * errors into warnings) unless APKDESK_AAPT=1 asks for aapt; a decode writes into a staging
 * folder that becomes the target only once it is complete, and decodes the code only when
 * APKDESK_DECODE=code; installing a framework never writes through a link into the system's
 * own framework file.
 */
public final class ApktoolLauncher {
    private ApktoolLauncher() {
    }

    public static void main(String[] args) throws Exception {
        final int command = commandIndex(args);
        final String name = command < 0 ? "" : args[command];
        if (name.equals("b") || name.equals("build")) {
            build(args, command);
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

    // The suffix of the folder a decode writes into before it becomes the target: a dot
    // folder beside the target, so that the rename into place stays on one file system and
    // nothing of a stopped or failed decode ever shows under the target's name. APK Desk
    // removes what is left of it once a stopped run's processes are gone.
    static final String STAGING_SUFFIX = ".apkdesk-decoding";

    // The code only (apktool's -r): resources stay as the APK has them. Asked for through
    // the environment, so the command line stays what the log shows.
    static boolean codeOnly() {
        return "code".equals(System.getenv("APKDESK_DECODE"));
    }

    // A decode writes into a staging folder beside the target, which is moved into place only
    // once apktool has finished: a decode that fails or is stopped never leaves a folder under
    // the target's name, and a project that was there before stays until its replacement is
    // complete.
    private static void decode(String[] args, int command) throws Exception {
        String[] decodeArgs = args;
        if (codeOnly() && !has(args, "-r", "--no-res")) {
            final List<String> out = new ArrayList<>(Arrays.asList(args));
            out.add(command + 1, "-r");
            decodeArgs = out.toArray(new String[0]);
        }
        final File target = decodeTarget(decodeArgs, command);
        // Without -f apktool refuses a target that exists; it says so itself.
        if (target == null || (target.exists() && !has(decodeArgs, "-f", "--force"))) {
            brut.apktool.Main.main(decodeArgs);
            return;
        }
        final File parent = target.getAbsoluteFile().getParentFile();
        final File staging = new File(parent, "." + target.getName() + STAGING_SUFFIX);
        // Left by a run that was killed: ours by its name.
        deleteTree(staging.toPath());
        final AtomicBoolean finished = new AtomicBoolean(false);
        // A stop (SIGTERM) or apktool's own exit: what was begun goes, as far as apktool's
        // threads, still writing, let it; APK Desk removes the rest once they are gone.
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (finished.get())
                return;
            try {
                deleteTree(staging.toPath());
            } catch (IOException e) {
                // Still being written: the caller removes it after the run.
            }
        }));
        brut.apktool.Main.main(withOutput(decodeArgs, command, staging));
        moveIntoPlace(staging.toPath(), target.toPath());
        finished.set(true);
    }

    // The arguments with -o naming the staging folder (and -f, which it needs no more than the
    // target did, kept as given).
    static String[] withOutput(String[] args, int command, File staging) {
        final List<String> out = new ArrayList<>(Arrays.asList(args));
        for (int i = command + 1; i < out.size(); i++) {
            final String arg = out.get(i);
            if ((arg.equals("-o") || arg.equals("--output")) && i + 1 < out.size()) {
                out.set(i + 1, staging.getPath());
                return out.toArray(new String[0]);
            }
        }
        out.add(command + 1, staging.getPath());
        out.add(command + 1, "-o");
        return out.toArray(new String[0]);
    }

    // The finished project takes the target's name; a project that was there (decoding with
    // -f) is moved aside first and removed after.
    private static void moveIntoPlace(Path staging, Path target) throws IOException {
        Path old = null;
        if (Files.exists(target, LinkOption.NOFOLLOW_LINKS)) {
            old = target.resolveSibling("." + target.getFileName() + ".apkdesk-replaced");
            deleteTree(old);
            Files.move(target, old, StandardCopyOption.ATOMIC_MOVE);
        }
        Files.move(staging, target, StandardCopyOption.ATOMIC_MOVE);
        if (old != null)
            deleteTree(old);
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
    // builds too), and before building asks that aapt for its version: a call that always costs
    // 15 s there, however fast the aapt answers, because it then waits for a thread pool that
    // it never shuts down (brut.util.OS.execAndReturn). An aapt2 build is therefore set up here
    // as apktool's own build command sets it up, with the front's path and version given
    // rather than asked for. A command line with any option APK Desk does not give goes to
    // apktool as it is, with -a (slow, but what apktool would do).
    private static void build(String[] args, int command) throws Exception {
        if (has(args, "-a", "--aapt", "--use-aapt2")) {
            brut.apktool.Main.main(args);
            return;
        }
        if ("1".equals(System.getenv("APKDESK_AAPT"))) {
            System.out.println("I: APK Desk: building resources with aapt (the aapt setting is 1)");
            brut.apktool.Main.main(args);
            return;
        }
        System.out.println("I: APK Desk: building resources with aapt2; manifest elements newer than aapt2 are warnings"
                           + " (the aapt setting 1 switches to aapt)");
        final String front = new File(Resources.folder(ApktoolLauncher.class), "aapt2-front.sh").getPath();
        final BuildCommand build = command == 0 ? BuildCommand.parse(args) : null;
        if (build == null || !setupLogging()) {
            brut.apktool.Main.main(withAapt(args, command, front));
            return;
        }
        System.setProperty("java.awt.headless", "true");
        build.options.useAapt2 = true;
        build.options.aaptPath = front;
        build.options.aaptVersion = 2;
        try {
            new brut.androlib.Androlib(build.options).build(build.project, build.output);
        } catch (brut.common.BrutException ex) {
            // As apktool's own build command ends.
            System.err.println(ex.getMessage());
            System.exit(1);
        }
    }

    // A build command line of the options APK Desk's command lines and the common hand-typed
    // ones use; null for anything else.
    static final class BuildCommand {
        final brut.androlib.options.BuildOptions options = new brut.androlib.options.BuildOptions();
        File project;
        File output;

        static BuildCommand parse(String[] args) {
            final BuildCommand build = new BuildCommand();
            String project = null;
            for (int i = 1; i < args.length; i++) {
                final String arg = args[i];
                final boolean hasValue = i + 1 < args.length;
                switch (arg) {
                case "-o", "--output" -> {
                    if (!hasValue)
                        return null;
                    build.output = new File(args[++i]);
                }
                case "-p", "--frame-path" -> {
                    if (!hasValue)
                        return null;
                    build.options.frameworkFolderLocation = args[++i];
                }
                case "-f", "--force-all" -> build.options.forceBuildAll = true;
                case "-d", "--debug" -> build.options.debugMode = true;
                case "-nc", "--no-crunch" -> build.options.noCrunch = true;
                case "-n", "--net-sec-conf" -> build.options.netSecConf = true;
                default -> {
                    if (arg.startsWith("-") || project != null)
                        return null;
                    project = arg;
                }
                }
            }
            build.project = new File(project == null ? "." : project);
            return build;
        }
    }

    // apktool's own log format (I:, W:, S: lines), as its main sets it up for a normal run.
    private static boolean setupLogging() {
        try {
            final Class<?> verbosity = Class.forName("brut.apktool.Main$Verbosity");
            final java.lang.reflect.Method setup = brut.apktool.Main.class.getDeclaredMethod("setupLogging", verbosity);
            setup.setAccessible(true);
            for (Object level : verbosity.getEnumConstants()) {
                if (((Enum<?>) level).name().equals("NORMAL")) {
                    setup.invoke(null, level);
                    return true;
                }
            }
            return false;
        } catch (ReflectiveOperationException | RuntimeException e) {
            return false;
        }
    }

    static String[] withAapt(String[] args, int command, String front) {
        final List<String> out = new ArrayList<>(Arrays.asList(args).subList(0, command + 1));
        out.add("--use-aapt2");
        out.add("-a");
        out.add(front);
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
