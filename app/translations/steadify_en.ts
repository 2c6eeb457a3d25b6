<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TForm1</name>
    <message>
        <source>澄景视频防抖动处理 v2021.5.18.1</source>
        <translation>Steadify video stabiliser v2021.5.18.1</translation>
    </message>
    <message>
        <source>常见视频文件(mp4,avi,wmv,flv) (*.mp4 *.avi *.wmv *.flv);;全部文件类型 (*)</source>
        <translation>Common video files (mp4,avi,wmv,flv) (*.mp4 *.avi *.wmv *.flv);;All files (*)</translation>
    </message>
    <message>
        <source>选择视频</source>
        <translation>Open video</translation>
    </message>
    <message>
        <source>分析抖动</source>
        <translation>Analyse</translation>
    </message>
    <message>
        <source>开始处理</source>
        <translation>Stabilise</translation>
    </message>
    <message>
        <source>抖动幅度</source>
        <translation>Shaky</translation>
    </message>
    <message>
        <source>设置视频的抖动程度以及相机的速度。它接受1-10范围内的整数，值1表示少量抖动，值10表示强烈颤抖。默认值为5。</source>
        <translation>How shaky the video is and how fast the camera moves: a whole number from 1 to 10, where 1 means a little shake and 10 strong shaking. The default is 5.</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>检测精度</source>
        <translation>Precise</translation>
    </message>
    <message>
        <source>设置检测过程的准确性。它必须是1-15范围内的值。值1表示精度低，值15表示高精度。默认值为15。</source>
        <translation>How accurate the detection is: a value from 1 to 15, where 1 means low and 15 high accuracy. The default is 15.</translation>
    </message>
    <message>
        <source>平滑用帧</source>
        <translation>Smooth</translation>
    </message>
    <message>
        <source>比如10表示使用21帧（过去10帧，将来10帧）来平滑视频中的运动。 值越大，视频越平滑，但会限制摄像机的加速度（摇摄/俯仰运动）。 0是模拟静态相机的特殊情况。 默认值为10</source>
        <translation>For example, 10 means that 21 frames (the 10 before and the 10 after) smooth the motion in the video. Larger values give a smoother video but limit the camera&apos;s acceleration (panning and tilting). 0 is the special case of a static camera. The default is 10.</translation>
    </message>
    <message>
        <source>线程个数</source>
        <translation>Threads</translation>
    </message>
    <message>
        <source>线程越多处理速度越快，但资源占用越多</source>
        <translation>More threads: faster, but more load</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TStabWorkflow</name>
    <message>
        <source>输入的文件不存在</source>
        <translation>The input file does not exist</translation>
    </message>
    <message>
        <source>输入的文件没有视频，无法防抖处理</source>
        <translation>The input file has no video and cannot be stabilised</translation>
    </message>
    <message>
        <source>视频画面太小，无法防抖处理</source>
        <translation>The video&apos;s picture is too small to be stabilised</translation>
    </message>
</context>
</TS>
